// ksreg: the command-line tool over the registry store, in the manner of the
// Windows "reg" command.
//
//   ksreg query  KEY [/v NAME | /ve] [/s]
//   ksreg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   ksreg delete KEY [/v NAME | /ve | /va] [/f]
//   ksreg export KEY FILE [/y]
//   ksreg import FILE
//
// KEY is "HKCU\Software\...", "HKLM\..." or the long root names
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE. TYPE is REG_SZ (the default),
// REG_EXPAND_SZ, REG_DWORD, REG_QWORD or REG_BINARY. Switches may also start
// with '-' and are matched without regard to case.
//
// The tool never asks a question: overwriting a value with add, deleting
// with delete and overwriting a file with export proceed at once, so /f and
// /y are accepted and change nothing. (It is used from scripts and tests,
// which have no terminal to answer on.)
//
// A key or value that does not exist is an error. Exit status: 0 success,
// 1 failure of the operation, 2 bad command line.

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/TextUtils.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"
#include "platform/FileStreams.h"
#include "platform/Registry.h"
#include "settings/RegText.h"

using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegValue;
using platform::RegValueKind;

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kBadSyntax = 2;

const char* const kUsage =
    "Usage:\n"
    "  ksreg query  KEY [/v NAME | /ve] [/s]\n"
    "  ksreg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  ksreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  ksreg export KEY FILE [/y]\n"
    "  ksreg import FILE\n"
    "KEY: HKCU\\... or HKLM\\... (also HKEY_CURRENT_USER\\..., HKEY_LOCAL_MACHINE\\...)\n"
    "TYPE: REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY\n";

// A mistake on the command line.
class SyntaxError : public Exception {
 public:
  using Exception::Exception;
};

// The command line after the operation: positional arguments and switches.
struct Arguments {
  std::vector<std::string> Positional;
  std::map<std::string, std::string> Switches;  // upper-case name -> value

  bool Has(const std::string& name) const { return Switches.count(name) != 0; }
};

Arguments ParseArguments(int argc, char** argv, const std::vector<std::string>& withValue,
                         const std::vector<std::string>& flags) {
  Arguments arguments;
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.size() > 1 && (argument[0] == '/' || argument[0] == '-')) {
      std::string name = UpperCaseAscii(argument.substr(1));
      bool takesValue = false;
      bool known = false;
      for (const std::string& candidate : withValue) {
        if (name == candidate) known = takesValue = true;
      }
      for (const std::string& candidate : flags) {
        if (name == candidate) known = true;
      }
      if (known) {
        if (arguments.Has(name)) throw SyntaxError("Switch " + argument + " given twice");
        if (takesValue) {
          if (i + 1 >= argc) throw SyntaxError("Switch " + argument + " needs a value");
          arguments.Switches[name] = argv[++i];
        } else {
          arguments.Switches[name] = "";
        }
        continue;
      }
      // Not a switch of this operation: an absolute path, or a mistake that
      // the count of positional arguments reports.
    }
    arguments.Positional.push_back(argument);
  }
  return arguments;
}

void RequirePositional(const Arguments& arguments, size_t count, const char* what) {
  if (arguments.Positional.size() != count) throw SyntaxError(what);
}

// The value name chosen by /v or /ve, or nothing when neither is given.
std::optional<std::string> ChosenValueName(const Arguments& arguments) {
  if (arguments.Has("V") && arguments.Has("VE")) throw SyntaxError("Give /v or /ve, not both");
  if (arguments.Has("V")) return arguments.Switches.at("V");
  if (arguments.Has("VE")) return std::string();
  return std::nullopt;
}

std::unique_ptr<RegistryKey> OpenExisting(const RegKeyName& key, uint32_t access) {
  auto opened = RegistryKey::Open(key.Hive, key.Path, access, false);
  if (!opened) throw Exception("The key " + FullRegKeyName(key.Hive, key.Path) + " does not exist");
  return opened;
}

std::string DisplayName(const std::string& name) { return name.empty() ? "(Default)" : name; }

void PrintValue(const std::string& name, const RegValue& value) {
  std::printf("    %s    %s    %s\n", DisplayName(name).c_str(), RegKindName(value.Kind).c_str(),
              FormatRegData(value).c_str());
}

void PrintKey(const RegistryKey& key, bool recursive) {
  std::printf("%s\n", FullRegKeyName(key.Hive(), key.Path()).c_str());
  for (const std::string& name : key.ValueNames()) {
    if (auto value = key.ReadValue(name)) PrintValue(name, *value);
  }
  std::printf("\n");
  for (const std::string& name : key.SubKeyNames()) {
    if (recursive) {
      if (auto sub = key.OpenSubKey(name, platform::kKeyRead, false)) PrintKey(*sub, true);
    } else {
      std::printf("%s\n", FullRegKeyName(key.Hive(), key.Path() + "\\" + name).c_str());
    }
  }
}

int Query(int argc, char** argv) {
  Arguments arguments = ParseArguments(argc, argv, {"V"}, {"VE", "S"});
  RequirePositional(arguments, 1, "query takes one KEY and the switches /v, /ve, /s");
  RegKeyName keyName = ParseRegKeyName(arguments.Positional[0]);
  auto key = OpenExisting(keyName, platform::kKeyRead);
  if (auto name = ChosenValueName(arguments)) {
    auto value = key->ReadValue(*name);
    if (!value) {
      throw Exception("The value " + DisplayName(*name) + " does not exist in " +
                      FullRegKeyName(key->Hive(), key->Path()));
    }
    std::string stored = *name;
    for (const std::string& candidate : key->ValueNames()) {
      if (platform::SameFileName(candidate, *name)) stored = candidate;
    }
    std::printf("%s\n", FullRegKeyName(key->Hive(), key->Path()).c_str());
    PrintValue(stored, *value);
    return kSuccess;
  }
  PrintKey(*key, arguments.Has("S"));
  return kSuccess;
}

int Add(int argc, char** argv) {
  Arguments arguments = ParseArguments(argc, argv, {"V", "T", "D"}, {"VE", "F"});
  RequirePositional(arguments, 1, "add takes one KEY and the switches /v, /ve, /t, /d, /f");
  RegKeyName keyName = ParseRegKeyName(arguments.Positional[0]);
  std::optional<std::string> name = ChosenValueName(arguments);
  if (!name && (arguments.Has("T") || arguments.Has("D"))) name = std::string();
  RegValue value;
  if (name) {
    RegValueKind kind = RegValueKind::String;
    if (arguments.Has("T")) {
      auto parsed = ParseRegKindName(arguments.Switches.at("T"));
      if (!parsed) throw SyntaxError("Unknown type " + arguments.Switches.at("T"));
      kind = *parsed;
    }
    std::string data = arguments.Has("D") ? arguments.Switches.at("D") : std::string();
    value = ParseRegData(kind, data);  // checked before anything is created
  }
  auto key = RegistryKey::Open(keyName.Hive, keyName.Path, platform::kKeyAllAccess, true);
  if (name) key->WriteValue(*name, value);
  std::printf("The operation completed successfully.\n");
  return kSuccess;
}

int Delete(int argc, char** argv) {
  Arguments arguments = ParseArguments(argc, argv, {"V"}, {"VE", "VA", "F"});
  RequirePositional(arguments, 1, "delete takes one KEY and the switches /v, /ve, /va, /f");
  RegKeyName keyName = ParseRegKeyName(arguments.Positional[0]);
  std::optional<std::string> name = ChosenValueName(arguments);
  if (name && arguments.Has("VA")) throw SyntaxError("Give /v, /ve or /va, only one");
  std::string full = FullRegKeyName(keyName.Hive, keyName.Path);
  if (arguments.Has("VA")) {
    auto key = OpenExisting(keyName, platform::kKeyAllAccess);
    for (const std::string& valueName : key->ValueNames()) key->DeleteValue(valueName);
  } else if (name) {
    auto key = OpenExisting(keyName, platform::kKeyAllAccess);
    if (!key->DeleteValue(*name)) {
      throw Exception("The value " + DisplayName(*name) + " does not exist in " + full);
    }
  } else {
    if (keyName.Path.empty()) throw Exception("The root of a hive cannot be deleted");
    if (!platform::RegistryDeleteKey(keyName.Hive, keyName.Path)) {
      throw Exception("The key " + full + " does not exist");
    }
  }
  std::printf("The operation completed successfully.\n");
  return kSuccess;
}

int Export(int argc, char** argv) {
  Arguments arguments = ParseArguments(argc, argv, {}, {"Y"});
  RequirePositional(arguments, 2, "export takes a KEY, a FILE and the switch /y");
  RegKeyName keyName = ParseRegKeyName(arguments.Positional[0]);
  std::string text = ExportRegText(keyName.Hive, keyName.Path);
  platform::WriteWholeFile(arguments.Positional[1], EncodeRegFile(text));
  std::printf("The operation completed successfully.\n");
  return kSuccess;
}

int Import(int argc, char** argv) {
  Arguments arguments = ParseArguments(argc, argv, {}, {});
  RequirePositional(arguments, 1, "import takes one FILE");
  std::string text = DecodeRegFile(platform::ReadWholeFile(arguments.Positional[0]));
  // The whole file is checked before the first change.
  ApplyRegText(ParseRegText(text));
  std::printf("The operation completed successfully.\n");
  return kSuccess;
}

int Run(int argc, char** argv) {
  if (argc < 2) throw SyntaxError("An operation is missing");
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "/?" || first == "-?") {
    std::printf("%s", kUsage);
    return kSuccess;
  }
  const std::map<std::string, std::function<int(int, char**)>> operations = {
      {"QUERY", Query}, {"ADD", Add}, {"DELETE", Delete}, {"EXPORT", Export}, {"IMPORT", Import}};
  std::string operation = UpperCaseAscii(argv[1]);
  auto found = operations.find(operation);
  if (found == operations.end()) throw SyntaxError(std::string("Unknown operation ") + argv[1]);
  return found->second(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const SyntaxError& error) {
    std::fprintf(stderr, "ERROR: Invalid syntax. %s.\n%s", error.Message().c_str(), kUsage);
    return kBadSyntax;
  } catch (const Exception& error) {
    std::fprintf(stderr, "ERROR: %s\n", error.Message().c_str());
    return kFailure;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ERROR: %s\n", error.what());
    return kFailure;
  }
}
