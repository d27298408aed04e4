#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The registry: a tree of keys per hive, each key holding named values of a
// data kind. On this platform every hive is one SQLite database file:
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/ZodeveVirevud/registry-hkcu.db
//                       ($XDG_CONFIG_HOME defaults to ~/.config); the file is
//                       created 0600 in a 0700 folder.
//   HKEY_LOCAL_MACHINE  $KS_HKLM_PATH when set, else
//                       /var/lib/ZodeveVirevud/registry-hklm.db; the file is
//                       created 0644 in a 0755 folder, so that every user may
//                       read the machine's settings and only its owner (an
//                       administrator) may change them.
// The databases use a write-ahead journal; every change is one transaction,
// so a process killed in the middle of a write leaves the previous state,
// and two processes writing at once wait for each other (up to a minute)
// instead of failing or losing a value. A finished write survives the crash
// of its process; a power failure may lose the last writes but never leaves
// a damaged store.
//
// The model is the Windows one. Key paths are backslash-separated and taken
// from the hive's root; empty components (a leading, trailing or doubled
// backslash) are ignored. Key and value names compare without regard to case
// (Unicode simple case folding, the same as for file names) and keep the
// spelling they were first created with. The empty value name is the key's default value.
//
// Value data is the raw bytes of the value, as Windows keeps them: strings
// (String, ExpandString) are UTF-16LE with a terminating zero character, so
// "abc" is 8 bytes; DWord is 4 bytes and QWord 8 bytes, little-endian.
// RegStringData and RegDataString convert between that form and UTF-8.
namespace platform {

enum class RegistryHive { CurrentUser, LocalMachine };

// The data kinds of registry values, numbered as on Windows.
enum class RegValueKind : uint32_t {
  None = 0,
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ
  Binary = 3,        // REG_BINARY
  DWord = 4,         // REG_DWORD (little-endian)
  QWord = 11,        // REG_QWORD (little-endian)
};

// Access rights of an open key, as the Windows access masks.
constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kKeyCreateSubKey = 0x0004;
constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyWrite = 0x20006;
constexpr uint32_t kKeyAllAccess = 0xF003F;

// One value: its data kind and raw bytes.
struct RegValue {
  RegValueKind Kind = RegValueKind::None;
  std::string Data;

  bool operator==(const RegValue&) const = default;
};

// UTF-8 text as string data (UTF-16LE with a terminating zero character).
// Invalid UTF-8 bytes become U+FFFD.
std::string RegStringData(const std::string& text);
// String data as UTF-8 text, up to the first zero character (all of it when
// there is none; an odd last byte is ignored). Unpaired surrogates become
// U+FFFD.
std::string RegDataString(const std::string& data);
// DWord and QWord data (little-endian).
std::string RegDWordData(uint32_t value);
std::string RegQWordData(uint64_t value);

// The full name of a hive root: "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE".
const char* RegistryHiveName(RegistryHive hive);
// The database file of a hive (see above).
std::string RegistryHiveFile(RegistryHive hive);

class HiveDatabase;

// An open key of one hive, in the manner of a Windows key handle: it stays
// bound to the key it was opened on; when that key is deleted meanwhile (by
// another handle or process), reads find nothing and writes fail. The rights granted at opening are
// checked by every operation (reads need kKeyQueryValue, writes kKeySetValue, listing sub-keys
// kKeyEnumerateSubKeys, creating sub-keys kKeyCreateSubKey).
//
// Owned by the caller; closed when destroyed. A key, and the keys opened
// from it (which share its database connection), belong to one thread at a
// time. Failures of the store (an unreadable or damaged file, no rights on
// the file, a write to a read-only key) throw EOSError.
class RegistryKey {
 public:
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens the key at `path` of `hive` with `access`. With `create` every
  // missing key along the path is created (in one transaction); without it a
  // missing key answers nullptr. Write rights in `access` need write rights
  // on the hive's file: without them the opening fails, as a Windows opening
  // with write access fails without administrator rights.
  static std::unique_ptr<RegistryKey> Open(RegistryHive hive, const std::string& path,
                                           uint32_t access, bool create);
  // As Open, for a path relative to this key; shares this key's connection.
  std::unique_ptr<RegistryKey> OpenSubKey(const std::string& path, uint32_t access,
                                          bool create) const;

  RegistryHive Hive() const { return FHive; }
  // The key's path from the hive root, each component in its stored
  // spelling, without a leading backslash ("" for the root).
  const std::string& Path() const { return FPath; }
  uint32_t Access() const { return FAccess; }

  bool ValueExists(const std::string& name) const;
  // The value, or nothing when the key has no value of that name.
  std::optional<RegValue> ReadValue(const std::string& name) const;
  // Creates or replaces the value; a replaced value keeps the spelling of
  // its name.
  void WriteValue(const std::string& name, const RegValue& value);
  // False when there was no such value.
  bool DeleteValue(const std::string& name);

  // The sub-key names, sorted without regard to case.
  std::vector<std::string> SubKeyNames() const;
  // The value names, in order of creation.
  std::vector<std::string> ValueNames() const;

 private:
  RegistryKey(std::shared_ptr<HiveDatabase> database, RegistryHive hive, int64_t id,
              std::string path, uint32_t access);
  void Require(uint32_t right, const char* operation) const;

  std::shared_ptr<HiveDatabase> FDatabase;
  RegistryHive FHive;
  int64_t FId;
  std::string FPath;
  uint32_t FAccess;
};

// Whether the key exists.
bool RegistryKeyExists(RegistryHive hive, const std::string& path);

// Deletes the key with every sub-key and value, in one transaction. False
// when the key does not exist; the hive root cannot be deleted (false).
bool RegistryDeleteKey(RegistryHive hive, const std::string& path);

// Copies the values and sub-keys of the key `fromPath` into the key `toPath`
// (created when missing), recursively; values of the same name are
// replaced, other values and sub-keys of the target stay. The source is read
// as one snapshot, so copying a key into its own sub-key is finite. The
// writing is one transaction. False when the source does not exist.
bool RegistryCopyTree(RegistryHive fromHive, const std::string& fromPath, RegistryHive toHive,
                      const std::string& toPath);

// Checks the store file of a hive before its first use: a file that is no
// database, or one whose pages are malformed, is renamed aside in its folder
// to its name + ".damaged-" + the local time ("yyyymmdd-hhnnss"), together
// with its journal files, so that the next write creates an empty store.
// Returns the new name of the moved file, or nothing when the store is sound
// or missing. A store that another process holds locked is waited for (as
// long as every access would wait) and never moved; when it stays locked the
// EOSError (EBUSY) passes on, as does a failure to rename.
std::optional<std::string> SetAsideDamagedRegistryStore(RegistryHive hive);

}  // namespace platform
