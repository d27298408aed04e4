#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Writes records as CSV (RFC 4180): fields separated by ",", records ended by CR LF, a field
// that holds a comma, a double quote, CR or LF enclosed in double quotes with its quotes
// doubled. Bytes pass through unchanged (UTF-8 in, UTF-8 out). Owned by its user; one
// thread. Throws Exception when the output cannot be written.
class CsvWriter {
 public:
  explicit CsvWriter(std::FILE* output) : FOutput(output) {}

  // One record of the first `count` values (all of them when `count` exceeds their number).
  void WriteRecord(const std::vector<std::string>& values, size_t count);
  void WriteRecord(const std::vector<std::string>& values) { WriteRecord(values, values.size()); }
  // Sends what is buffered; throws when the output failed at any point.
  void Flush();

  // One field as it is written.
  static std::string Field(const std::string& value);

 private:
  void Send();

  std::FILE* FOutput;
  std::string FBuffer;
};
