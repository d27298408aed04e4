#include "server/ksdata/CsvWriter.h"

#include "platform/Errors.h"

namespace {

constexpr size_t kBufferBytes = 1 << 16;

}  // namespace

void CsvWriter::AppendField(std::string_view value) {
  bool quoted = false;
  for (char c : value) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') {
      quoted = true;
      break;
    }
  }
  if (!quoted) {
    FBuffer.append(value);
    return;
  }
  FBuffer.push_back('"');
  for (char c : value) {
    if (c == '"') FBuffer.push_back('"');
    FBuffer.push_back(c);
  }
  FBuffer.push_back('"');
}

void CsvWriter::EndRecord() {
  FBuffer += "\r\n";
  if (FBuffer.size() >= kBufferBytes) Send();
}

void CsvWriter::WriteRecord(const std::vector<std::string_view>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) FBuffer.push_back(',');
    AppendField(values[i]);
  }
  EndRecord();
}

void CsvWriter::WriteRecord(const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) FBuffer.push_back(',');
    AppendField(values[i]);
  }
  EndRecord();
}

void CsvWriter::Send() {
  if (!FBuffer.empty() &&
      std::fwrite(FBuffer.data(), 1, FBuffer.size(), FOutput) != FBuffer.size()) {
    throw Exception("cannot write the output");
  }
  FBuffer.clear();
}

void CsvWriter::Flush() {
  Send();
  // The stream's error flag is sticky, so an earlier failed write is reported even when this
  // fflush succeeds.
  if (std::fflush(FOutput) != 0 || std::ferror(FOutput)) throw Exception("cannot write the output");
}
