#include "common/Variant.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "common/TextUtils.h"
#include "platform/Errors.h"

namespace {

[[noreturn]] void ThrowConvert(const char* from, const char* to) {
  throw EConvertError(
      fmt::format("Could not convert variant of type ({}) into type ({})", from, to));
}

// The switch has no default, so a compiler that warns about unhandled enumerators points out a new
// Kind; the names appear only in conversion errors.
const char* KindName(Variant::Kind kind) {
  switch (kind) {
    case Variant::Kind::Empty:
      return "Empty";
    case Variant::Kind::Null:
      return "Null";
    case Variant::Kind::Boolean:
      return "Boolean";
    case Variant::Kind::Int8:
      return "ShortInt";
    case Variant::Kind::UInt8:
      return "Byte";
    case Variant::Kind::Int16:
      return "SmallInt";
    case Variant::Kind::UInt16:
      return "Word";
    case Variant::Kind::Int32:
      return "Integer";
    case Variant::Kind::UInt32:
      return "Cardinal";
    case Variant::Kind::Int64:
      return "Int64";
    case Variant::Kind::UInt64:
      return "UInt64";
    case Variant::Kind::Double:
      return "Double";
    case Variant::Kind::Currency:
      return "Currency";
    case Variant::Kind::Date:
      return "Date";
    case Variant::Kind::String:
      return "UnicodeString";
  }
  return "Unknown";
}

// Strips only space, tab, CR and LF, a narrower set than Trim in TextUtils.h, which removes every
// byte up to 0x20.
std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

Variant Variant::NullValue() {
  Variant v;
  v.FKind = Kind::Null;
  return v;
}

Variant::Variant(bool value) : FKind(Kind::Boolean), FValue(value) {}
Variant::Variant(int8_t value) : FKind(Kind::Int8), FValue(int64_t{value}) {}
Variant::Variant(uint8_t value) : FKind(Kind::UInt8), FValue(int64_t{value}) {}
Variant::Variant(int16_t value) : FKind(Kind::Int16), FValue(int64_t{value}) {}
Variant::Variant(uint16_t value) : FKind(Kind::UInt16), FValue(int64_t{value}) {}
Variant::Variant(int32_t value) : FKind(Kind::Int32), FValue(int64_t{value}) {}
Variant::Variant(uint32_t value) : FKind(Kind::UInt32), FValue(int64_t{value}) {}
Variant::Variant(int64_t value) : FKind(Kind::Int64), FValue(value) {}
Variant::Variant(uint64_t value) : FKind(Kind::UInt64), FValue(value) {}
Variant::Variant(double value) : FKind(Kind::Double), FValue(value) {}
// Without this overload a string literal would choose the bool constructor, since pointer to bool
// is a standard conversion and std::string needs a user-defined one.
Variant::Variant(const char* value) : FKind(Kind::String), FValue(std::string(value)) {}
Variant::Variant(std::string value) : FKind(Kind::String), FValue(std::move(value)) {}

Variant Variant::FromCurrency(double value) {
  Variant v(value);
  v.FKind = Kind::Currency;
  return v;
}

Variant Variant::FromDate(double value) {
  Variant v(value);
  v.FKind = Kind::Date;
  return v;
}

bool Variant::IsInteger() const {
  switch (FKind) {
    case Kind::Int8:
    case Kind::UInt8:
    case Kind::Int16:
    case Kind::UInt16:
    case Kind::Int32:
    case Kind::UInt32:
    case Kind::Int64:
    case Kind::UInt64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsNumber() const {
  return IsInteger() || FKind == Kind::Double || FKind == Kind::Currency || FKind == Kind::Date;
}

bool Variant::ToBool() const {
  switch (FKind) {
    case Kind::Empty:
      return false;
    case Kind::Boolean:
      return std::get<bool>(FValue);
    case Kind::String: {
      std::string text = Trimmed(std::get<std::string>(FValue));
      std::string upper = UpperCaseAscii(text);
      if (upper == "TRUE") return true;
      if (upper == "FALSE") return false;
      try {
        // Any other text counts as a number: "0.0" is false, "2" is true. The inner error names
        // Double as the target, so it is thrown again with Boolean.
        return Variant(text).ToDouble() != 0;
      } catch (const EConvertError&) {
        ThrowConvert("UnicodeString", "Boolean");
      }
    }
    case Kind::Null:
      ThrowConvert("Null", "Boolean");
    default:
      return ToDouble() != 0;
  }
}

int64_t Variant::ToInt64() const {
  switch (FKind) {
    case Kind::Empty:
      return 0;
    case Kind::Boolean:
      return std::get<bool>(FValue) ? -1 : 0;
    case Kind::UInt64:
      return static_cast<int64_t>(std::get<uint64_t>(FValue));
    case Kind::Double:
    case Kind::Currency:
    case Kind::Date: {
      double d = std::get<double>(FValue);
      // The limit lies a little inside the int64_t range (about 9.223e18), because llround gives
      // an unspecified result for a value that does not fit.
      if (!std::isfinite(d) || d > 9.2e18 || d < -9.2e18) ThrowConvert(KindName(FKind), "Int64");
      // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
      return std::llround(d);
    }
    case Kind::String: {
      std::string text = Trimmed(std::get<std::string>(FValue));
      int64_t result = 0;
      const char* first = text.data();
      const char* last = text.data() + text.size();
      if (first != last && *first == '+') ++first;
      auto [ptr, ec] = std::from_chars(first, last, result);
      if (ec == std::errc() && ptr == last && first != last) return result;
      try {
        return Variant(Variant(text).ToDouble()).ToInt64();
      } catch (const EConvertError&) {
        ThrowConvert("UnicodeString", "Int64");
      }
    }
    case Kind::Null:
      ThrowConvert("Null", "Int64");
    default:
      return std::get<int64_t>(FValue);
  }
}

int32_t Variant::ToInt32() const {
  int64_t value = ToInt64();
  if (value < INT32_MIN || value > INT32_MAX) {
    // 4294967295 held as UInt32 gives -1, while the same number held as Double or String throws.
    if (FKind == Kind::UInt32 || FKind == Kind::UInt64 || FKind == Kind::Int64) {
      return static_cast<int32_t>(value);  // wraps as the system's integer conversion does
    }
    ThrowConvert(KindName(FKind), "Integer");
  }
  return static_cast<int32_t>(value);
}

uint64_t Variant::ToUInt64() const {
  if (FKind == Kind::UInt64) return std::get<uint64_t>(FValue);
  return static_cast<uint64_t>(ToInt64());
}

double Variant::ToDouble() const {
  switch (FKind) {
    case Kind::Empty:
      return 0;
    case Kind::Boolean:
      return std::get<bool>(FValue) ? -1 : 0;
    case Kind::UInt64:
      return static_cast<double>(std::get<uint64_t>(FValue));
    case Kind::Double:
    case Kind::Currency:
    case Kind::Date:
      return std::get<double>(FValue);
    case Kind::String: {
      std::string text = Trimmed(std::get<std::string>(FValue));
      double result = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
      // from_chars uses '.' as the decimal point whatever the locale, and takes no leading '+';
      // leftovers as in "1,5" or "3 kg" are refused.
      if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) {
        ThrowConvert("UnicodeString", "Double");
      }
      return result;
    }
    case Kind::Null:
      ThrowConvert("Null", "Double");
    default:
      return static_cast<double>(std::get<int64_t>(FValue));
  }
}

std::string Variant::ToString() const {
  switch (FKind) {
    case Kind::Empty:
    case Kind::Null:
      return "";
    case Kind::Boolean:
      return std::get<bool>(FValue) ? "True" : "False";
    case Kind::UInt64:
      return std::to_string(std::get<uint64_t>(FValue));
    case Kind::Double:
    case Kind::Currency:
    case Kind::Date:
      // fmt writes the shortest digits that read back as the same double; a Date comes out as its
      // number, not as a calendar date.
      return fmt::format("{}", std::get<double>(FValue));
    case Kind::String:
      return std::get<std::string>(FValue);
    default:
      return std::to_string(std::get<int64_t>(FValue));
  }
}

bool Variant::operator==(const Variant& other) const {
  // Null equals Null and Empty equals Empty, but neither equals the other, nor 0 or "".
  if (IsUnassigned() || other.IsUnassigned()) return FKind == other.FKind;
  if (FKind == Kind::String && other.FKind == Kind::String) {
    return std::get<std::string>(FValue) == std::get<std::string>(other.FValue);
  }
  if (FKind == Kind::Boolean && other.FKind == Kind::Boolean) {
    return std::get<bool>(FValue) == std::get<bool>(other.FValue);
  }
  if (IsInteger() && other.IsInteger()) {
    if (FKind == Kind::UInt64 || other.FKind == Kind::UInt64) return ToUInt64() == other.ToUInt64();
    return ToInt64() == other.ToInt64();
  }
  try {
    if (FKind == Kind::String || other.FKind == Kind::String) return ToString() == other.ToString();
    return ToDouble() == other.ToDouble();
  } catch (const EConvertError&) {
    return false;
  }
}
