#pragma once

#include <string>
#include <vector>

// The process-wide switch list: one entry per program argument, in order,
// the program path excluded. An entry is a bare switch ("/UPDATEMODE") or a
// valued one ("/INI:C:\cfg\a.ini": the name is the text before the first
// colon). Names compare without regard to ASCII case; lookups take the first
// match. Filled once at start; only RemoveSwitch changes it afterwards.
// Main thread only.

// Replaces the list by the given arguments (argv[1..]).
void InitSwitches(const std::vector<std::string>& arguments);
void InitSwitches(int argc, const char* const* argv);
const std::vector<std::string>& GetSwitches();

// True when an entry's name part, or an entry as a whole, equals name.
bool HasSwitch(const std::string& name);

// The value of the first valued entry of that name; "" when the switch is
// present only bare; defaultValue when it is absent.
std::string GetSwitchValue(const std::string& name, const std::string& defaultValue = "");

// The entries joined with single spaces; an entry holding a space, a control
// character or a double quote is written in double quotes, quotes doubled.
// A list of exactly one empty entry gives "".
std::string GetCmdLine();
std::string JoinCommandLine(const std::vector<std::string>& entries);

// Removes the first entry that as a whole equals name.
void RemoveSwitch(const std::string& name);

// The inverse of JoinCommandLine: white space separates arguments, double
// quotes group text and are removed, a doubled quote inside quotes is one
// quote character.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
