#pragma once

#include <string>
#include <vector>

class IniFile;

// The merged client parameter list: the key=value lines of the connection
// settings file that concern this client, in one list kept sorted without
// regard to ASCII case (whole lines compared), a line equal to one already
// there (ignoring case) not added again. A plain value; the process-wide
// instance is built once (LoadClientIniParams) and only read afterwards.
class TClientIniParams {
 public:
  // Builds the list from the settings file at `path`:
  // - an empty path gives an empty list;
  // - a file without any section gives every line of the file;
  // - otherwise the lines of COMMON, then those of SERVER; when ServerMode is
  //   then empty and the file has a CORBA section with at least one key, the
  //   mode is CORBA and "ServerMode=CORBA" goes in (replacing an empty
  //   ServerMode line); a non-empty mode adds the lines of the section named
  //   by the upper-cased mode.
  // A path that names no existing file throws EOSError.
  static TClientIniParams LoadFromFile(const std::string& path);

  // Adds a line at its sorted place unless an equal line (ignoring case) is there.
  void Add(const std::string& line);
  // The text after the first "=" of the first line, in list order, whose text
  // before the first "=" equals `name` ignoring ASCII case; "" when none. Lines
  // without "=" never match.
  std::string Value(const std::string& name) const;

  const std::vector<std::string>& Lines() const { return FLines; }

 private:
  // Index of the first line whose name equals `name`, or -1.
  int IndexOfName(const std::string& name) const;

  std::vector<std::string> FLines;
};

// The process-wide list, built on the first call from the connection
// settings file named by StartupValues().ConnectionIniFile and kept unchanged
// afterwards (a later change of that path has no effect). A failed build
// (missing file) throws and is tried again by the next call. Any thread.
const TClientIniParams& LoadClientIniParams();

// LoadClientIniParams().Value(name).
std::string GetClientIniParam(const std::string& name);

// A key of the connection settings as a transport or the session reads it:
// from `section` of the explicit settings object when one is given,
// otherwise from the merged client list (where it may come from COMMON,
// SERVER or the mode's section). "" when absent.
std::string ReadConnectionSetting(const IniFile* settings, const std::string& section,
                                  const std::string& key);
