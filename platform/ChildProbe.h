#pragma once

#include <functional>

namespace platform {

// Runs `body` in a copy of this process made for the purpose and returns the
// status the copy ended with: the body's result, or -1 when the copy was
// killed by a signal or could not be made. The copy's output streams go
// nowhere when `quiet`. For a check that may end the process it runs in
// (a library that aborts when it cannot start). Call it before the program
// starts other threads: the copy holds only the calling thread.
int RunInChildProcess(const std::function<int()>& body, bool quiet);

}  // namespace platform
