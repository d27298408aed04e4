/*
 * Writes lists of texts as one escaped text and reads such text back into a vector or an array.
 * Both writers use AppendEscaped, whose backslashes the readers take off again. TextToValues
 * treats CR and LF as plain characters and stores the last value without a terminator, while
 * TextToList gives both a meaning and stores a value only at its ";" or LF.
 */
#include "common/protocol/ListText.h"

#include <algorithm>

void AppendEscaped(std::string& text, std::string_view value) {
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\n' || c == '\r' || c == ';' || c == '\\') {
      text.append(value.substr(plain, i - plain));
      text.push_back('\\');
      // The new run starts at the special character itself, which so lands right behind its
      // backslash: "a;b" goes out as "a", a backslash, then ";b".
      plain = i;
    }
  }
  text.append(value.substr(plain));
}

// An empty list appends nothing, not even `end`.
void AppendListText(std::string& text, const std::vector<std::string>& values, char end) {
  for (size_t i = 0; i < values.size(); ++i) {
    AppendEscaped(text, values[i]);
    text.push_back(i + 1 == values.size() ? end : ';');
  }
}

// FValues is sized from FColumns and FRows, so those two must stay declared before it.
TextArray::TextArray(int columns, int rows, bool oneDimensional)
    : FColumns(std::max(columns, 0)),
      FRows(oneDimensional ? 1 : std::max(rows, 0)),
      FOneDimensional(oneDimensional),
      FValues(static_cast<size_t>(FColumns) * static_cast<size_t>(FRows)) {}

size_t TextArray::IndexOf(int column, int row) const {
  if (column < 0 || column >= FColumns || row < 0 || row >= FRows) {
    throw ETextArrayIndexError("Array index out of bounds");
  }
  // With 3 rows, column 2 and row 1 give 2 * 3 + 1 = 7.
  return static_cast<size_t>(column) * static_cast<size_t>(FRows) + static_cast<size_t>(row);
}

const std::string& TextArray::At(int column, int row) const {
  return FValues[IndexOf(column, row)];
}

std::string& TextArray::At(int column, int row) { return FValues[IndexOf(column, row)]; }

std::string ListToText(const std::vector<std::string>& values) {
  if (values.empty()) return "emptyArray";
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text.push_back(';');
    AppendEscaped(text, values[i]);
  }
  return text;
}

std::vector<std::string> TextToValues(std::string_view text) {
  std::vector<std::string> values;
  if (text == "emptyArray") return values;
  std::string value;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (++i < text.size()) value.push_back(text[i]);
    } else if (text[i] == ';') {
      values.push_back(std::move(value));
      value.clear();
    } else {
      value.push_back(text[i]);
    }
  }
  // The text after the last ";" is a value even when empty: "a;" gives "a" and "".
  values.push_back(std::move(value));
  return values;
}

TextArray TextToList(std::string_view text, int columns, int rows, bool oneDimensional) {
  TextArray result(columns, rows, oneDimensional);
  int column = 0;
  int row = 0;
  // A value is copied from the text in one piece unless it holds a CR or a backslash; then
  // its pieces are gathered in `pieces` first.
  std::string pieces;
  bool pieced = false;
  size_t start = 0;  // where the value's current run begins
  auto store = [&](size_t end) {
    std::string& target = result.At(column, oneDimensional ? 0 : row);
    if (pieced) {
      pieces.append(text.substr(start, end - start));
      target = std::move(pieces);
      pieces.clear();
      pieced = false;
    } else {
      target.assign(text.data() + start, end - start);
    }
  };
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    // Up to the next character that means something.
    while (i < size && text[i] != ';' && text[i] != '\n' && text[i] != '\\' && text[i] != '\r') ++i;
    if (i == size) break;
    const char c = text[i];
    if (c == ';' || c == '\n') {
      store(i);
      if (c == ';') {
        // The column may now equal the array's count, which is checked only when a value is
        // stored. With two columns "a;b;" is accepted, but an LF after it would store an empty
        // value in column 2 and throws.
        ++column;
      } else {
        column = 0;
        ++row;
      }
      start = ++i;
      continue;
    }
    // CR is skipped; a backslash takes the next character as it is.
    pieces.append(text.substr(start, i - start));
    pieced = true;
    // The escaped character goes straight into `pieces`, so the scan never sees it as a separator.
    // For "a\;b;" the pieces are "a" and ";", and `store` adds "b".
    if (c == '\\' && i + 1 < size) pieces.push_back(text[++i]);
    start = ++i;
  }
  return result;
}
