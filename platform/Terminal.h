#pragma once

#include <optional>
#include <string>

namespace platform {

// The three standard streams of the process.
enum class StandardStream { Input, Output, Error };

// Whether the stream is connected to an interactive terminal, so that a
// question may be asked on it (input) or a line redrawn in place (output,
// error). A closed or redirected stream is no terminal. Any thread.
bool IsTerminal(StandardStream stream);

// The number of columns of the terminal the stream is connected to, read
// afresh on every call (so a resized window is seen at once); 0 when the
// stream is no terminal or does not tell. Any thread.
int TerminalColumns(StandardStream stream);

// Whether this process is in the foreground process group of the terminal
// the stream is connected to, so that it may draw there. False when another
// group (the shell, after the client that started this process returned)
// owns the terminal; true for a stream that is no terminal. Any thread.
bool IsTerminalForeground(StandardStream stream);

// Reads one line from standard input, without its line break. When the input is a
// terminal, `prompt` is written to standard error first and the typed characters are not
// echoed (the terminal is put back as it was, and a line break written, afterwards).
// Nothing when the input ends before a line. Main thread.
std::optional<std::string> ReadSecretLine(const std::string& prompt);

}  // namespace platform
