/*
 * Answers the two informational requests with a fixed text or the version string, written to the
 * caller's stream, so it needs neither parsed switches nor a toolkit.
 */
#include "updater/ProgramInfo.h"

#include <string>

#include "common/FileVersionInfo.h"

const char* UsageText() {
  return "Usage: updater.exe [/UPDATEMODE] [/ROOTPROCESS:<pid>] [/UPDATESHAREPATH:<folder>]\n"
         "                   [/INI:<file>] [/PREFIX:<text>] [/REGNAME:<text>] [other switches]\n"
         "       updater.exe --help | --version\n"
         "\n"
         "Keeps the program folder it lives in equal to its master copy and starts\n"
         "the client again. Without /UPDATEMODE it shows the settings dialog.\n"
         "Every switch but /UPDATEMODE is passed on to the client.\n"
         "\n"
         "Exit status: 0 after a successful run (updated or nothing to do),\n"
         "1 after a failed update or a start-up error, 2 after a cancel.\n";
}

bool HandleInfoRequest(int argc, char** argv, std::ostream& out) {
  // The program name counts too, so 2 means exactly one argument: "updater.exe --help /INI:x"
  // gives 3 and returns false, leaving the line to the normal start.
  if (argc != 2 || argv[1] == nullptr) return false;
  const std::string argument = argv[1];
  if (argument == "--help") {
    out << UsageText();
    return true;
  }
  if (argument == "--version") {
    std::string version = TFileVersionInfo::GetExeVerStr(true);
    // An empty version prints "updater.exe (no version)".
    out << "updater.exe " << (version.empty() ? std::string("(no version)") : version) << "\n";
    return true;
  }
  return false;
}
