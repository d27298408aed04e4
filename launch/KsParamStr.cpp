/*
 * Keeps the program's arguments in one process-wide list and answers switch lookups from it.
 * InitSwitches replaces the list, so it has to run before the first lookup. The same entries can
 * be joined into one command line text, and such a text can be split back into arguments with the
 * same quoting rules.
 */
#include "launch/KsParamStr.h"

#include "common/TextUtils.h"

namespace {

std::vector<std::string>& Switches() {
  static std::vector<std::string> switches;
  return switches;
}

// Without a colon, find gives npos and substr returns the whole entry, so a bare switch is its own
// name.
std::string NamePart(const std::string& entry) { return entry.substr(0, entry.find(':')); }

bool NeedsQuotes(const std::string& entry) {
  for (unsigned char c : entry) {
    // The unsigned type matters: as signed chars, UTF-8 bytes above 127 would be negative and
    // count as control characters.
    if (c <= ' ' || c == '"') return true;
  }
  return false;
}

std::string Quoted(const std::string& entry) {
  std::string result = "\"";
  for (char c : entry) {
    result += c;
    if (c == '"') result += '"';
  }
  return result + "\"";
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void InitSwitches(const std::vector<std::string>& arguments) { Switches() = arguments; }

void InitSwitches(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  InitSwitches(arguments);
}

const std::vector<std::string>& GetSwitches() { return Switches(); }

bool HasSwitch(const std::string& name) {
  for (const std::string& entry : Switches()) {
    if (SameTextAscii(NamePart(entry), name) || SameTextAscii(entry, name)) return true;
  }
  return false;
}

std::string GetSwitchValue(const std::string& name, const std::string& defaultValue) {
  if (!HasSwitch(name)) return defaultValue;
  for (const std::string& entry : Switches()) {
    size_t colon = entry.find(':');
    if (colon != std::string::npos && SameTextAscii(entry.substr(0, colon), name)) {
      // Only the first colon separates, so "/INI:C:\cfg\a.ini" yields "C:\cfg\a.ini".
      return entry.substr(colon + 1);
    }
  }
  return "";
}

std::string JoinCommandLine(const std::vector<std::string>& entries) {
  if (entries.size() == 1 && entries[0].empty()) return "\"\"";
  std::string result;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) result += ' ';
    result += NeedsQuotes(entries[i]) ? Quoted(entries[i]) : entries[i];
  }
  return result;
}

std::string GetCmdLine() { return JoinCommandLine(Switches()); }

void RemoveSwitch(const std::string& name) {
  auto& switches = Switches();
  for (auto it = switches.begin(); it != switches.end(); ++it) {
    // The whole entry is compared: "/INI" leaves "/INI:x" in place.
    if (SameTextAscii(*it, name)) {
      switches.erase(it);
      return;
    }
  }
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> arguments;
  size_t i = 0;
  const size_t n = commandLine.size();
  while (i < n) {
    while (i < n && IsSeparator(commandLine[i])) ++i;
    if (i >= n) break;
    std::string argument;
    bool inQuotes = false;
    while (i < n && (inQuotes || !IsSeparator(commandLine[i]))) {
      char c = commandLine[i];
      if (c == '"') {
        // Inside quotes, a doubled quote adds one character and keeps the group open: "a""b"
        // becomes a"b.
        if (inQuotes && i + 1 < n && commandLine[i + 1] == '"') {
          argument += '"';
          i += 2;
          continue;
        }
        inQuotes = !inQuotes;
      } else {
        argument += c;
      }
      ++i;
    }
    // Pushed even when empty, so a lone pair of quotes yields one empty argument.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}
