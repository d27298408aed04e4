/*
 * Stores and fetches typed values under one registry key, turning integers, text, doubles and
 * scaled currency into raw registry bytes and back. Reads pass through ReadData, which opens the
 * key afresh, and then one of the As... helpers checks kind and size before decoding. Writes build
 * a RegValue and hand it to WriteData, which opens, writes and closes. The handle FReg is shared
 * state: a read leaves its key open there, and DeleteValue works on that key, so it has to follow
 * a read or ValueExists rather than a write.
 */
#include "settings/KsRegistry.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "common/TextUtils.h"
#include "jobs/NError.h"
#include "platform/Errors.h"

using platform::RegValue;
using platform::RegValueKind;

void RegistryHandle::SetRootKey(platform::RegistryHive rootKey) {
  if (rootKey == FRootKey) return;
  FRootKey = rootKey;
  // The open key was opened below the old root, so keeping it would let later calls through
  // CurrentKey act on the wrong hive.
  CloseKey();
}

bool RegistryHandle::OpenKey(const std::string& path, bool create) {
  // Closing first means a failed or throwing open leaves no key behind, so CurrentKey cannot
  // return the key of an earlier path.
  CloseKey();
  FCurrentKey = platform::RegistryKey::Open(FRootKey, path, FAccess, create);
  return FCurrentKey != nullptr;
}

namespace {

// Being noreturn, it lets the helpers below carry on after the check without a dummy return value.
[[noreturn]] void InvalidDataType(const std::string& Name) {
  throw ENError(fmt::format("Invalid data type for '{}'", Name), std::string());
}

int32_t AsInteger(const std::string& Name, const RegValue& value) {
  if (value.Kind != RegValueKind::DWord || value.Data.size() != 4) InvalidDataType(Name);
  uint32_t raw = 0;
  // The data is little-endian, so the loop starts at the highest byte: 01 02 00 00 gives 0, 0, 2
  // and then 2 * 256 + 1 = 513. The cast to unsigned char keeps bytes from 0x80 up from being
  // sign-extended and overwriting the bits already collected.
  for (int i = 3; i >= 0; --i) raw = (raw << 8) | static_cast<unsigned char>(value.Data[i]);
  return static_cast<int32_t>(raw);
}

std::string AsString(const std::string& Name, const RegValue& value) {
  if (value.Kind != RegValueKind::String && value.Kind != RegValueKind::ExpandString) {
    InvalidDataType(Name);
  }
  // The text is returned as stored; for an ExpandString, variable references such as %PATH% stay
  // in it.
  return platform::RegDataString(value.Data);
}

double AsDouble(const std::string& Name, const RegValue& value) {
  if (value.Kind != RegValueKind::Binary || value.Data.size() != sizeof(double)) {
    InvalidDataType(Name);
  }
  double result;
  // Copies the bytes instead of casting the pointer, because a string buffer promises no alignment
  // for a double. The size check above guarantees that exactly eight bytes are there.
  std::memcpy(&result, value.Data.data(), sizeof result);
  return result;
}

double AsCurrency(const std::string& Name, const RegValue& value) {
  if (value.Kind != RegValueKind::Binary || value.Data.size() != sizeof(int64_t)) {
    InvalidDataType(Name);
  }
  int64_t scaled;
  std::memcpy(&scaled, value.Data.data(), sizeof scaled);
  // Undoes the scaling of WriteCurrency: a stored 123400 becomes 12.34.
  return static_cast<double>(scaled) / 10000.0;
}

RegValue BinaryOf(const void* bytes, size_t size) {
  return RegValue{RegValueKind::Binary, std::string(static_cast<const char*>(bytes), size)};
}

RegValue DoubleValue(double value) { return BinaryOf(&value, sizeof value); }

}  // namespace

TKsRegistry::TKsRegistry() = default;

TKsRegistry::TKsRegistry(const std::string& aSection) : FSection(aSection) {}

std::unique_ptr<TKsRegistry> TKsRegistry::CreateSection(const std::string& aSection) {
  return std::make_unique<TKsRegistry>(aSection);
}

void TKsRegistry::SetRootSection(const std::string& value) {
  FRootSection = value;
  // The section name is appended directly, so the root has to end in a backslash: "\Software\Demo"
  // becomes "\Software\Demo\". The empty test must come first, since back() on an empty string is
  // undefined.
  if (!FRootSection.empty() && FRootSection.back() != '\\') FRootSection += '\\';
}

void TKsRegistry::SetSectionWithRules(const std::string& aSection) {
  if (aSection.empty()) return;
  FSection = SameTextAscii(aSection, "Empty") ? std::string() : aSection;
}

void TKsRegistry::SetTypeSection(TTypeSection value) {
  FTypeSection = value;
  // The handle closes its key only if the hive really changes; setting the same type again leaves
  // an open key usable.
  FReg.SetRootKey(value == tHKEY_LOCAL_MACHINE ? platform::RegistryHive::LocalMachine
                                               : platform::RegistryHive::CurrentUser);
}

void TKsRegistry::SetTypeAccess(TTypeAccess value) {
  // Skipping an equal value is correct for a new object too, because FTypeAccess and the handle's
  // mask both start as all access. Change those two defaults together.
  if (value == FTypeAccess) return;
  FTypeAccess = value;
  switch (value) {
    case tKEY_ALL_ACCESS:
      FReg.SetAccess(platform::kKeyAllAccess);
      break;
    case tKEY_READ:
      FReg.SetAccess(platform::kKeyRead);
      break;
    case tKEY_WRITE:
      FReg.SetAccess(platform::kKeyWrite);
      break;
  }
}

const char* TKsRegistry::GetRootKeyName() const {
  // Asks the handle rather than FTypeSection, so the name also follows a switch to LocalMachine
  // made directly through Reg().
  return FReg.RootKey() == platform::RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE"
                                                                : "HKEY_CURRENT_USER";
}

// The leading backslash of the root section is what separates the hive name: "HKEY_CURRENT_USER" +
// "\Software\" + "Params" gives "HKEY_CURRENT_USER\Software\Params".
std::string TKsRegistry::PathText() const { return GetRootKeyName() + FRootSection + FSection; }

void TKsRegistry::Open() {
  bool opened = false;
  try {
    // Passing true creates a missing section, so even a read with a default or ValueExists can add
    // the key to the registry.
    opened = FReg.OpenKey(KeyPath(), true);
  } catch (const Exception&) {
    // The store's reason is replaced by the accessor's own message.
  }
  // A false result and a swallowed exception meet here, so callers see a single kind of error for
  // both.
  if (!opened) {
    throw ENError("Impossible to open section in the registry, the path:  " + PathText(),
                  std::string());
  }
}

bool TKsRegistry::ValueExists(const std::string& Name) {
  // Outside the try block, so failing to open the section is reported as ENError and only a
  // failing query counts as "does not exist".
  Open();
  try {
    return FReg.CurrentKey()->ValueExists(Name);
  } catch (const EOSError&) {
    return false;
  }
}

bool TKsRegistry::DeleteKey() {
  try {
    // Works by path and leaves the handle alone; a key that is already open stays open in FReg.
    return platform::RegistryDeleteKey(FReg.RootKey(), KeyPath());
  } catch (const Exception&) {
    return false;
  }
}

bool TKsRegistry::DeleteValue(const std::string& Name) {
  // Uses the key left by the last open, even if SetSection has been called since, because that
  // only stores the new name. After a write there is no open key and the result is false.
  platform::RegistryKey* key = FReg.CurrentKey();
  if (!key) return false;
  try {
    return key->DeleteValue(Name);
  } catch (const Exception&) {
    return false;
  }
}

std::optional<RegValue> TKsRegistry::ReadData(const std::string& Name) {
  Open();
  return FReg.CurrentKey()->ReadValue(Name);
}

RegValue TKsRegistry::CheckValueExists(const std::string& Name) {
  std::optional<RegValue> value = ReadData(Name);
  if (!value) {
    throw ENError(
        fmt::format("Parameter {} not found in the registry, the path: {}", Name, PathText()),
        std::string());
  }
  // The explicit move is needed because *value is part of the optional and would otherwise be
  // copied.
  return std::move(*value);
}

void TKsRegistry::WriteData(const std::string& Name, const RegValue& value) {
  // Needs no cleanup if it throws, because OpenKey has already closed the previous key.
  Open();
  try {
    FReg.CurrentKey()->WriteValue(Name, value);
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

int32_t TKsRegistry::ReadInteger(const std::string& Name) {
  // CheckValueExists runs first, so a missing value is reported as not found before its kind is
  // looked at.
  return AsInteger(Name, CheckValueExists(Name));
}

int32_t TKsRegistry::ReadInteger(const std::string& Name, int32_t Default) {
  std::optional<RegValue> value = ReadData(Name);
  // The default stands in only for a missing value; one of the wrong kind still throws in
  // AsInteger.
  return value ? AsInteger(Name, *value) : Default;
}

void TKsRegistry::WriteInteger(const std::string& Name, int32_t Value) {
  // Negative numbers survive the unsigned cast: -1 is stored as 0xFFFFFFFF, and AsInteger turns it
  // back into -1.
  WriteData(Name,
            RegValue{RegValueKind::DWord, platform::RegDWordData(static_cast<uint32_t>(Value))});
}

bool TKsRegistry::ReadBool(const std::string& Name) { return ReadInteger(Name) != 0; }

bool TKsRegistry::ReadBool(const std::string& Name, bool Default) {
  std::optional<RegValue> value = ReadData(Name);
  return value ? AsInteger(Name, *value) != 0 : Default;
}

void TKsRegistry::WriteBool(const std::string& Name, bool Value) {
  WriteInteger(Name, Value ? 1 : 0);
}

std::string TKsRegistry::ReadString(const std::string& Name) {
  return AsString(Name, CheckValueExists(Name));
}

std::string TKsRegistry::ReadString(const std::string& Name, const std::string& Default) {
  std::optional<RegValue> value = ReadData(Name);
  return value ? AsString(Name, *value) : Default;
}

void TKsRegistry::WriteString(const std::string& Name, const std::string& Value) {
  WriteData(Name, RegValue{RegValueKind::String, platform::RegStringData(Value)});
}

void TKsRegistry::WriteExpandString(const std::string& Name, const std::string& Value) {
  WriteData(Name, RegValue{RegValueKind::ExpandString, platform::RegStringData(Value)});
}

double TKsRegistry::ReadFloat(const std::string& Name) {
  return AsDouble(Name, CheckValueExists(Name));
}

double TKsRegistry::ReadFloat(const std::string& Name, double Default) {
  std::optional<RegValue> value = ReadData(Name);
  return value ? AsDouble(Name, *value) : Default;
}

void TKsRegistry::WriteFloat(const std::string& Name, double Value) {
  WriteData(Name, DoubleValue(Value));
}

// The date, time and date-time members all share the ReadFloat and WriteFloat format and cut
// nothing off, so a value written by WriteDateTime comes back from ReadDate with its time part.
TDateTime TKsRegistry::ReadDate(const std::string& Name) { return ReadFloat(Name); }
TDateTime TKsRegistry::ReadDate(const std::string& Name, TDateTime Default) {
  return ReadFloat(Name, Default);
}
void TKsRegistry::WriteDate(const std::string& Name, TDateTime Value) { WriteFloat(Name, Value); }

TDateTime TKsRegistry::ReadTime(const std::string& Name) { return ReadFloat(Name); }
TDateTime TKsRegistry::ReadTime(const std::string& Name, TDateTime Default) {
  return ReadFloat(Name, Default);
}
void TKsRegistry::WriteTime(const std::string& Name, TDateTime Value) { WriteFloat(Name, Value); }

TDateTime TKsRegistry::ReadDateTime(const std::string& Name) { return ReadFloat(Name); }
TDateTime TKsRegistry::ReadDateTime(const std::string& Name, TDateTime Default) {
  return ReadFloat(Name, Default);
}
void TKsRegistry::WriteDateTime(const std::string& Name, TDateTime Value) {
  WriteFloat(Name, Value);
}

double TKsRegistry::ReadCurrency(const std::string& Name) {
  return AsCurrency(Name, CheckValueExists(Name));
}

double TKsRegistry::ReadCurrency(const std::string& Name, double Default) {
  std::optional<RegValue> value = ReadData(Name);
  return value ? AsCurrency(Name, *value) : Default;
}

void TKsRegistry::WriteCurrency(const std::string& Name, double Value) {
  // Rounds to the nearest ten-thousandth instead of truncating: 1.23456 becomes 12345.6, is stored
  // as 12346 and reads back as 1.2346.
  int64_t scaled = std::llround(Value * 10000.0);
  WriteData(Name, BinaryOf(&scaled, sizeof scaled));
}

int TKsRegistry::ReadBinaryData(const std::string& Name, void* Buffer, int BufSize) {
  RegValue value = CheckValueExists(Name);
  // Only these three kinds are refused, so the raw bytes of values written by WriteFloat or
  // WriteCurrency can be read here as well.
  if (value.Kind == RegValueKind::String || value.Kind == RegValueKind::ExpandString ||
      value.Kind == RegValueKind::DWord) {
    InvalidDataType(Name);
  }
  // A negative BufSize counts as 0, which keeps the cast from turning it into a huge size; then
  // only an empty value passes.
  if (value.Data.size() > static_cast<size_t>(BufSize < 0 ? 0 : BufSize)) {
    throw ENError(fmt::format("Failed to get data for '{}'", Name), std::string());
  }
  // With an empty value Buffer is not touched, so it may be null in that case.
  if (!value.Data.empty()) std::memcpy(Buffer, value.Data.data(), value.Data.size());
  return static_cast<int>(value.Data.size());
}

void TKsRegistry::WriteBinaryData(const std::string& Name, const void* Buffer, int BufSize) {
  // A negative size is written as an empty binary value.
  WriteData(Name, BinaryOf(Buffer, BufSize < 0 ? 0 : static_cast<size_t>(BufSize)));
}
