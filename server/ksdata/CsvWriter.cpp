/*
 * Records gather in memory and go out in one write once 65536 bytes are reached, so a shorter
 * remainder reaches the stream only through Flush.
 */
#include "server/ksdata/CsvWriter.h"

#include "platform/Errors.h"

namespace {

constexpr size_t kBufferBytes = 1 << 16;

}  // namespace

std::string CsvWriter::Field(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    // The five characters 5" x, become "5"" x,".
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

void CsvWriter::WriteRecord(const std::vector<std::string>& values, size_t count) {
  if (count > values.size()) count = values.size();
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) FBuffer.push_back(',');
    FBuffer += Field(values[i]);
  }
  FBuffer += "\r\n";
  if (FBuffer.size() >= kBufferBytes) Send();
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
