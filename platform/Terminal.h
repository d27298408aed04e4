#pragma once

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

}  // namespace platform
