#include "server/ClientIniParams.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "common/IniFile.h"
#include "common/TextUtils.h"
#include "launch/StartupValues.h"
#include "platform/Errors.h"
#include "platform/FileQueries.h"

namespace {

// Case-insensitive order of whole lines; lines that differ only in case
// keep a fixed order by their bytes.
bool LineLess(const std::string& a, const std::string& b) {
  const std::string lowerA = LowerCaseAscii(a);
  const std::string lowerB = LowerCaseAscii(b);
  return lowerA != lowerB ? lowerA < lowerB : a < b;
}

std::string NameOf(const std::string& line) {
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

}  // namespace

void TClientIniParams::Add(const std::string& line) {
  // Lines that differ only in case count as duplicates, and the spelling added first stays.
  for (const std::string& existing : FLines) {
    if (SameTextAscii(existing, line)) return;
  }
  FLines.insert(std::upper_bound(FLines.begin(), FLines.end(), line, LineLess), line);
}

int TClientIniParams::IndexOfName(const std::string& name) const {
  for (size_t i = 0; i < FLines.size(); ++i) {
    // NameOf gives an empty string for a line without an equals sign, so such lines are left out
    // or they would match an empty name.
    if (FLines[i].find('=') != std::string::npos && SameTextAscii(NameOf(FLines[i]), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// When a name has several values, the first in sorted order wins, not the section read last:
// Port=20 from COMMON and Port=10 from SERVER give 10.
std::string TClientIniParams::Value(const std::string& name) const {
  const int index = IndexOfName(name);
  if (index < 0) return {};
  const std::string& line = FLines[index];
  return line.substr(line.find('=') + 1);
}

TClientIniParams TClientIniParams::LoadFromFile(const std::string& path) {
  TClientIniParams params;
  if (path.empty()) return params;
  if (!platform::FileExists(path)) {
    throw EOSError("Cannot open file \"" + path + "\". No such file or directory", ENOENT);
  }
  const IniFile ini(path);

  // A file without sections is taken as a plain list of parameters.
  if (ini.ReadSections().empty()) {
    for (const std::string& line : ini.Lines()) params.Add(line);
    return params;
  }
  for (const std::string& line : ini.ReadSectionValues("COMMON")) params.Add(line);
  for (const std::string& line : ini.ReadSectionValues("SERVER")) params.Add(line);

  std::string mode = UpperCaseAscii(params.Value("ServerMode"));
  if (mode.empty() && !ini.ReadSection("CORBA").empty()) {
    mode = "CORBA";
    const int emptyMode = params.IndexOfName("ServerMode");
    // An empty ServerMode= line sorts before ServerMode=CORBA and would still be the one that
    // Value finds, so it is removed first.
    if (emptyMode >= 0) params.FLines.erase(params.FLines.begin() + emptyMode);
    params.Add("ServerMode=CORBA");
  }
  if (!mode.empty()) {
    for (const std::string& line : ini.ReadSectionValues(mode)) params.Add(line);
  }
  return params;
}

const TClientIniParams& LoadClientIniParams() {
  static std::mutex lock;
  static std::optional<TClientIniParams> params;
  std::lock_guard<std::mutex> guard(lock);
  // If loading throws, the optional stays empty and the next call tries again. Once set it is not
  // assigned again, so the returned reference stays valid after the lock is released.
  if (!params) params = TClientIniParams::LoadFromFile(StartupValues().ConnectionIniFile);
  return *params;
}

std::string GetClientIniParam(const std::string& name) { return LoadClientIniParams().Value(name); }

std::string ReadConnectionSetting(const IniFile* settings, const std::string& section,
                                  const std::string& key) {
  // Given settings are the sole source: a key missing there yields an empty string, not the shared
  // parameter.
  if (settings != nullptr) return settings->ReadString(section, key, std::string());
  return GetClientIniParam(key);
}
