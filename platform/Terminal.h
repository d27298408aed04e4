#pragma once

namespace platform {

// The three standard streams of the process.
enum class StandardStream { Input, Output, Error };

// Whether the stream is connected to an interactive terminal, so that a
// question may be asked on it (input) or a line redrawn in place (output,
// error). A closed or redirected stream is no terminal. Any thread.
bool IsTerminal(StandardStream stream);

}  // namespace platform
