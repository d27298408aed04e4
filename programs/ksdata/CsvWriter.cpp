/*
 * Collects CSV records in a memory buffer and hands them to the output in large writes.
 * WriteRecord passes each value to AppendField, which guards first and quotes second, and
 * EndRecord then sends the buffer if it has reached 64 KiB. The destructor writes nothing, so the
 * caller must end with Flush or lose the buffered tail.
 */
#include "programs/ksdata/CsvWriter.h"

#include "platform/Errors.h"

namespace {

constexpr size_t kBufferBytes = 1 << 16;

bool StartsLikeAFormula(std::string_view value) {
  return !value.empty() && std::string_view("=+-@\t\r").find(value[0]) != std::string_view::npos;
}

// An optional sign, digits with at most one decimal point, an optional exponent.
bool IsPlainNumber(std::string_view value) {
  size_t i = 0;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < value.size(); ++i) {
    if (value[i] >= '0' && value[i] <= '9') {
      ++digits;
    } else if (value[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // "-" and "." fail here, while "5." and ".5" pass.
  if (digits == 0) return false;
  if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
    ++i;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) ++i;
    size_t exponent = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) ++exponent;
    if (exponent == 0) return false;
  }
  // Leftover text disqualifies the value: "-5+A1" stops at i = 2 of 5, so it gets guarded.
  return i == value.size();
}

}  // namespace

void CsvWriter::AppendField(size_t column, std::string_view value) {
  const CellGuard guard = column < FGuards.size() ? FGuards[column] : CellGuard::None;
  // Must outlive the if block, because value becomes a view into it.
  std::string guarded;
  if (guard != CellGuard::None && StartsLikeAFormula(value) &&
      !(guard == CellGuard::Number && IsPlainNumber(value))) {
    guarded = "'";
    guarded += value;
    value = guarded;
  }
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
  // Checked only between records, so the buffer can grow past the limit by one record.
  if (FBuffer.size() >= kBufferBytes) Send();
}

void CsvWriter::WriteRecord(const std::vector<std::string_view>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) FBuffer.push_back(',');
    AppendField(i, values[i]);
  }
  EndRecord();
}

void CsvWriter::WriteRecord(const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) FBuffer.push_back(',');
    AppendField(i, values[i]);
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
  // fwrite may only have filled stdio's own buffer, so a device error can first appear here.
  if (std::fflush(FOutput) != 0 || std::ferror(FOutput)) throw Exception("cannot write the output");
}
