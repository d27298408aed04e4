#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// The run log: one line per event in
// <roaming application data>/ZodeveVirevud/ClientLog/OrvBoot[_<prefix>].log,
// each line the local time stamp ("dd.mm.yyyy hh:nn:ss"), a space, the
// message and CR LF, in UTF-8. Writing never fails from the caller's point
// of view: a line that cannot be written is lost, nothing is reported.
// The file is opened for appending (created when missing, never truncated)
// and closed for every line, so other processes may append in between.
// A log that has reached kLogRotationSize becomes the same name + ".1" (one
// older generation is kept, replacing the previous one) before the next line,
// which starts a new file.

constexpr int64_t kLogRotationSize = 8 * 1024 * 1024;

// Renames `file` to `file` + ".1" when it has reached kLogRotationSize.
// Throws EOSError when the rename fails.
void RotateLogIfFull(const std::string& file);

// Computes the log folder and creates it. Never throws.
void InitLogPath();

// The folder and the full file name of the log, for the current prefix.
std::string GetLogFolder();
std::string GetLogFileName();

// Control characters in a message (the bytes 0x00..0x1F and 0x7F, and the
// C1 controls U+0080..U+009F) are written as "\xNN", so that one event is
// one line whatever text a server, a client or a file name brings into it.
void WriteLog(std::string_view message);

// Writes the system's own fixed text as it is (it may hold a line break of
// its own) followed by `text`, escaped as above.
void WriteLog(std::string_view systemText, std::string_view text);

// The message as WriteLog writes it: control characters as "\xNN".
std::string EscapeLogText(std::string_view text);

// Writes the exception's class name, ": " and its message.
void LogException(const std::exception& error);

// True when the last exception LogException wrote had this class name and
// message: a boundary that catches an error which a lower layer logged
// before raising it does not log it a second time. Any thread.
bool WasLastLoggedException(const std::exception& error);
