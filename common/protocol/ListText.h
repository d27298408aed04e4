#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Errors.h"

// List text: the protocol's way of writing a list of texts (task parameters, a data set's
// header, rows and deleted keys) as one text. Values are separated by ";" (and rows by LF);
// a backslash before a character takes it as it is. The writers escape LF, CR, ";" and
// backslash: the readers skip a bare CR (TextToList), so a CR of a value comes through only
// escaped. Stateless functions; any thread.

// A value of list text that falls outside the array it is read into.
class ETextArrayIndexError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "ETextArrayIndexError"; }
};

// Appends one value of list text: LF, CR, ";" and backslash preceded by a backslash.
void AppendEscaped(std::string& text, std::string_view value);

// Values written one after another, each followed by ";" and the last by `end`, each as
// AppendEscaped writes it.
void AppendListText(std::string& text, const std::vector<std::string>& values, char end);

// A one- or two-dimensional array of texts, read from list text. Two-dimensional arrays
// are addressed by column and row; a one-dimensional array by column alone (row 0). A value
// owned by its user; one thread at a time.
class TextArray {
 public:
  // Negative counts are taken as 0.
  TextArray(int columns, int rows, bool oneDimensional);

  bool IsOneDimensional() const { return FOneDimensional; }
  int Columns() const { return FColumns; }
  // 1 for a one-dimensional array.
  int Rows() const { return FRows; }
  // Throws ETextArrayIndexError outside the bounds.
  const std::string& At(int column, int row = 0) const;
  std::string& At(int column, int row = 0);

 private:
  size_t IndexOf(int column, int row) const;

  int FColumns;
  int FRows;
  bool FOneDimensional;
  std::vector<std::string> FValues;  // column-major: column * FRows + row
};

// Each value followed by ";" except the last, each written as AppendEscaped writes it. An
// empty list gives "emptyArray".
std::string ListToText(const std::vector<std::string>& values);

// The reverse of ListToText: "emptyArray" is the empty list; otherwise values separated by
// ";", a backslash taking the next character as it is (a backslash at the very end is
// dropped); the last value needs no terminator, so "" is one empty value.
std::vector<std::string> TextToValues(std::string_view text);

// Reads list text into an array of `columns` (one-dimensional) or `columns` x `rows`.
// CR is skipped, a backslash takes the next character as it is, ";" ends a value and moves to
// the next column, LF ends a value and moves to column 0 of the next row; a value not ended by
// ";" or LF is not stored. A value that falls outside the array throws ETextArrayIndexError.
TextArray TextToList(std::string_view text, int columns, int rows, bool oneDimensional);
