#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Writes records as CSV (RFC 4180): fields separated by ",", records ended by CR LF, a field
// that holds a comma, a double quote, CR or LF enclosed in double quotes with its quotes
// doubled. Bytes pass through unchanged (UTF-8 in, UTF-8 out). Owned by its user; one
// thread. Throws Exception when the output cannot be written.
class CsvWriter {
 public:
  explicit CsvWriter(std::FILE* output) : FOutput(output) {}

  // One record of the values.
  void WriteRecord(const std::vector<std::string_view>& values);
  void WriteRecord(const std::vector<std::string>& values);
  // Sends what is buffered; throws when the output failed at any point.
  void Flush();

 private:
  // Appends one field as it is written.
  void AppendField(std::string_view value);
  // Ends the record, and sends the buffer once it is full.
  void EndRecord();
  void Send();

  std::FILE* FOutput;
  std::string FBuffer;
};
