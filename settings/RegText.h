#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Registry.h"

// Registry trees as text: full key names, the data forms shown by the
// command-line tool, and the ".reg" export format ("Windows Registry Editor
// Version 5.00"), which the tool writes and reads. Stateless; any thread.
// Bad input throws Exception with a message fit for the user.

// A key named from its hive root: "HKCU\Software\X", "HKEY_LOCAL_MACHINE",
// "hklm\..." (root names without regard to case).
struct RegKeyName {
  platform::RegistryHive Hive = platform::RegistryHive::CurrentUser;
  std::string Path;  // below the root, without leading backslash
};

RegKeyName ParseRegKeyName(const std::string& text);
// "HKEY_CURRENT_USER\Software\X"; the root name alone for the root.
std::string FullRegKeyName(platform::RegistryHive hive, const std::string& path);

// "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD", "REG_QWORD";
// "REG_NONE" and "REG_UNKNOWN(<n>)" for the others.
std::string RegKindName(platform::RegValueKind kind);
// The kind of one of the five names above (any letter case), or nothing.
std::optional<platform::RegValueKind> ParseRegKindName(const std::string& name);
// The data as the tool shows it: text for strings, "0x" + hexadecimal for
// DWORD and QWORD, upper-case hexadecimal bytes otherwise.
std::string FormatRegData(const platform::RegValue& value);
// Data given on the command line: text for strings, a decimal or "0x"
// hexadecimal number for DWORD and QWORD, pairs of hexadecimal digits for
// binary data.
platform::RegValue ParseRegData(platform::RegValueKind kind, const std::string& text);

// The .reg text (UTF-8, CR LF line ends) of the key and its whole tree:
// each key's section, then its values in order of creation, then its
// sub-keys in name order. Values that the quoted or dword form cannot carry
// exactly (a string with a line break or data after its terminator, a
// DWORD of another size) use the hex(<kind>) form, so that an import gives
// back the same bytes. Throws when the key does not exist.
std::string ExportRegText(platform::RegistryHive hive, const std::string& path);

// One change read from .reg text.
struct RegTextChange {
  enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
  Kind Action = Kind::CreateKey;
  platform::RegistryHive Hive = platform::RegistryHive::CurrentUser;
  std::string Path;
  std::string Name;
  platform::RegValue Value;
};

// Parses the whole text before anything changes: "[key]" opens (creates) a
// key, "[-key]" deletes one with its tree, "@" names the default value,
// "=-" deletes a value, and lines ending in a backslash continue on the
// next line. The first line must be the format header. A syntax error
// throws with the line number.
std::vector<RegTextChange> ParseRegText(const std::string& text);
// Applies the changes in order; a key or value to delete that does not
// exist is no error.
void ApplyRegText(const std::vector<RegTextChange>& changes);

// A .reg file's bytes: UTF-16LE with a byte-order mark, as the format's
// files are written elsewhere too.
std::string EncodeRegFile(const std::string& text);
// Decodes a .reg file: UTF-16LE or UTF-8 by the byte-order mark, else UTF-8.
std::string DecodeRegFile(const std::string& bytes);
