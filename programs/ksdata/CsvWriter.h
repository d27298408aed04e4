#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Writes records as CSV (RFC 4180): fields separated by ",", records ended by CR LF, a field
// that holds a comma, a double quote, CR or LF enclosed in double quotes with its quotes
// doubled. Bytes pass through unchanged (UTF-8 in, UTF-8 out), except where a column's
// CellGuard says otherwise. Owned by its user; one thread. Throws Exception when the output
// cannot be written.
class CsvWriter {
 public:
  // What is done to a cell that a spreadsheet would run as a formula: one that starts with
  // "=", "+", "-", "@", a tab or a CR. Such a cell gets a "'" in front, which a spreadsheet
  // shows as text. In a Number column a cell that is a plain decimal number ("-5",
  // "+1.5e3") is left as it is: the server declares the column numeric and a spreadsheet
  // reads such a cell as that number, never as a formula; any other text there is guarded.
  enum class CellGuard { None, Text, Number };

  // `guards` holds one entry per column; columns past its end are written unguarded.
  explicit CsvWriter(std::FILE* output, std::vector<CellGuard> guards = {})
      : FOutput(output), FGuards(std::move(guards)) {}

  // One record of the values.
  void WriteRecord(const std::vector<std::string_view>& values);
  void WriteRecord(const std::vector<std::string>& values);
  // Sends what is buffered; throws when the output failed at any point.
  void Flush();

 private:
  // Appends the field of `column` as it is written.
  void AppendField(size_t column, std::string_view value);
  // Ends the record, and sends the buffer once it is full.
  void EndRecord();
  void Send();

  std::FILE* FOutput;
  std::vector<CellGuard> FGuards;
  std::string FBuffer;
};
