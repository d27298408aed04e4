#pragma once

#include <ostream>

// The informational switches of updater.exe: "--help" or "--version" as the
// only argument prints the usage or the version to `out` and asks the entry
// to end with status 0 before anything else happens. Any other command line
// (including these words among other switches, which are passed on to the
// client) is left alone. Main thread, at the entry.
bool HandleInfoRequest(int argc, char** argv, std::ostream& out);

// The usage text.
const char* UsageText();
