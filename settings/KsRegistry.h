#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Registry.h"

// Which root key an accessor uses.
enum TTypeSection { tHKEY_LOCAL_MACHINE, tHKEY_CURRENT_USER };

// The access mask of keys an accessor opens: KEY_ALL_ACCESS, KEY_READ,
// KEY_WRITE.
enum TTypeAccess { tKEY_ALL_ACCESS, tKEY_READ, tKEY_WRITE };

// The registry handle of one accessor: the root key, the access mask for the
// keys opened next, and the key open now (at most one). Owned by its
// TKsRegistry; one thread at a time.
class RegistryHandle {
 public:
  platform::RegistryHive RootKey() const { return FRootKey; }
  // Switches the root key and closes the open key, which belongs to the old
  // root.
  void SetRootKey(platform::RegistryHive rootKey);
  uint32_t Access() const { return FAccess; }
  // The mask for keys opened afterwards; the open key keeps its own.
  void SetAccess(uint32_t access) { FAccess = access; }

  // Closes the open key, then opens `path` below the root key with the
  // current mask, creating missing keys when `create` is set. False when the
  // key does not exist and `create` is not set; store failures throw
  // EOSError (no key is open then).
  bool OpenKey(const std::string& path, bool create);
  // Does nothing when no key is open.
  void CloseKey() { FCurrentKey.reset(); }
  // The open key, or nullptr.
  platform::RegistryKey* CurrentKey() const { return FCurrentKey.get(); }

 private:
  platform::RegistryHive FRootKey = platform::RegistryHive::CurrentUser;
  uint32_t FAccess = platform::kKeyAllAccess;
  std::unique_ptr<platform::RegistryKey> FCurrentKey;
};

// Typed access to the values of one registry key, the section: the key
// path is RootSection followed by Section, below the root key chosen by
// TypeSection. Every operation opens the key itself: reads leave it open
// (so that DeleteValue acts on the key just read), writes close it again.
// Failures are ENError with the path text ("HKEY_CURRENT_USER\Software\...")
// in the message; a failure of a write passes on the store's EOSError.
//
// Value kinds: integers and Booleans are DWORDs (Booleans written 0 or 1,
// read true when non-zero); strings are written as REG_SZ and read from
// REG_SZ or REG_EXPAND_SZ without expansion; floating point numbers and
// date-times are 8-byte doubles and currency an 8-byte integer of the
// amount times 10000, all as REG_BINARY. A value of another kind than the
// member expects fails with "Invalid data type for '<name>'", also in the
// reads with a default.
//
// Owned by its creator (the platform's owner link is not kept: nothing
// depends on it); used by one thread at a time.
class TKsRegistry {
 public:
  // RootSection "\Software\", Section empty, HKEY_CURRENT_USER, KEY_ALL_ACCESS.
  TKsRegistry();
  // As above, then Section := aSection without any rule (CreateSection).
  explicit TKsRegistry(const std::string& aSection);
  static std::unique_ptr<TKsRegistry> CreateSection(const std::string& aSection);

  RegistryHandle& Reg() { return FReg; }

  const std::string& RootSection() const { return FRootSection; }
  // A non-empty value gains a trailing backslash when it has none.
  void SetRootSection(const std::string& value);
  const std::string& Section() const { return FSection; }
  // Stored unchanged.
  void SetSection(const std::string& value) { FSection = value; }
  // Empty: Section stays; "Empty" in any letter case: Section := "" (the
  // section is RootSection itself); anything else becomes Section.
  void SetSectionWithRules(const std::string& aSection);
  TTypeSection TypeSection() const { return FTypeSection; }
  // Switches the root key of Reg at once; effective at the next Open.
  void SetTypeSection(TTypeSection value);
  TTypeAccess TypeAccess() const { return FTypeAccess; }
  // The current value changes nothing; another sets Reg's access mask.
  void SetTypeAccess(TTypeAccess value);

  // The root key name, RootSection and Section, joined without separators.
  std::string PathText() const;

  // Closes the open key, then opens or creates the section key. Fails with
  // "Impossible to open section in the registry, the path:  <path text>".
  void Open();
  void Close() { FReg.CloseKey(); }
  // Open, then whether the value exists (false also when the mask does not
  // allow reading). The key stays open.
  bool ValueExists(const std::string& Name);
  // Deletes the section key with its sub-keys; no key is opened. False when
  // it did not exist or could not be deleted.
  bool DeleteKey();
  // Deletes the value from the key open now (no Open); false when no key is
  // open, the value does not exist or the deletion fails.
  bool DeleteValue(const std::string& Name);

  // The typed family. A read without default fails with "Parameter <name>
  // not found in the registry, the path: <path text>" when the value is
  // missing; a read with default returns the default then. Reads leave the
  // key open; writes close it, also when they fail.
  int32_t ReadInteger(const std::string& Name);
  int32_t ReadInteger(const std::string& Name, int32_t Default);
  void WriteInteger(const std::string& Name, int32_t Value);

  bool ReadBool(const std::string& Name);
  bool ReadBool(const std::string& Name, bool Default);
  void WriteBool(const std::string& Name, bool Value);

  std::string ReadString(const std::string& Name);
  std::string ReadString(const std::string& Name, const std::string& Default);
  void WriteString(const std::string& Name, const std::string& Value);
  void WriteExpandString(const std::string& Name, const std::string& Value);

  double ReadFloat(const std::string& Name);
  double ReadFloat(const std::string& Name, double Default);
  void WriteFloat(const std::string& Name, double Value);

  TDateTime ReadDate(const std::string& Name);
  TDateTime ReadDate(const std::string& Name, TDateTime Default);
  void WriteDate(const std::string& Name, TDateTime Value);
  TDateTime ReadTime(const std::string& Name);
  TDateTime ReadTime(const std::string& Name, TDateTime Default);
  void WriteTime(const std::string& Name, TDateTime Value);
  TDateTime ReadDateTime(const std::string& Name);
  TDateTime ReadDateTime(const std::string& Name, TDateTime Default);
  void WriteDateTime(const std::string& Name, TDateTime Value);

  // Currency amounts are kept to four decimal places.
  double ReadCurrency(const std::string& Name);
  double ReadCurrency(const std::string& Name, double Default);
  void WriteCurrency(const std::string& Name, double Value);

  // Copies the value's bytes into Buffer and returns their number. Text and
  // DWORD values are of the wrong kind; a value larger than BufSize fails
  // with "Failed to get data for '<name>'" and copies nothing.
  int ReadBinaryData(const std::string& Name, void* Buffer, int BufSize);
  void WriteBinaryData(const std::string& Name, const void* Buffer, int BufSize);

 private:
  const char* GetRootKeyName() const;
  std::string KeyPath() const { return FRootSection + FSection; }
  // Open, then the value, or nothing when it does not exist.
  std::optional<platform::RegValue> ReadData(const std::string& Name);
  // Open, then the value; raises "Parameter ... not found" when it does not
  // exist.
  platform::RegValue CheckValueExists(const std::string& Name);
  // Open, write, Close (also on failure).
  void WriteData(const std::string& Name, const platform::RegValue& value);

  RegistryHandle FReg;
  std::string FRootSection = "\\Software\\";
  std::string FSection;
  TTypeSection FTypeSection = tHKEY_CURRENT_USER;
  TTypeAccess FTypeAccess = tKEY_ALL_ACCESS;
};
