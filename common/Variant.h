#pragma once

#include <cstdint>
#include <string>
#include <variant>

// A dynamically typed value in the manner of the system's variants: empty,
// null, Boolean, integers of every width, floating point, currency, date and
// text. Values are copied freely. Conversions that do not fit throw
// EConvertError ("Could not convert variant ...").
class Variant {
 public:
  enum class Kind {
    Empty,
    Null,
    Boolean,
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Double,
    Currency,
    Date,
    String
  };

  Variant() = default;
  static Variant NullValue();
  Variant(bool value);
  Variant(int8_t value);
  Variant(uint8_t value);
  Variant(int16_t value);
  Variant(uint16_t value);
  Variant(int32_t value);
  Variant(uint32_t value);
  Variant(int64_t value);
  Variant(uint64_t value);
  Variant(double value);
  Variant(const char* value);
  Variant(std::string value);
  static Variant FromCurrency(double value);
  static Variant FromDate(double value);

  Kind GetKind() const { return FKind; }
  bool IsEmpty() const { return FKind == Kind::Empty; }
  bool IsNull() const { return FKind == Kind::Null; }
  // Empty or null: "no value".
  bool IsUnassigned() const { return IsEmpty() || IsNull(); }
  bool IsInteger() const;
  bool IsNumber() const;

  // Conversions. Empty converts to 0, false and "" as the system does;
  // null fails every conversion but ToString, which gives "".
  bool ToBool() const;
  int64_t ToInt64() const;
  int32_t ToInt32() const;
  uint64_t ToUInt64() const;
  double ToDouble() const;
  std::string ToString() const;

  // Equality by value: numbers compare numerically whatever their width,
  // strings by content, Booleans with Booleans.
  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }

 private:
  Kind FKind = Kind::Empty;
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string> FValue;
};
