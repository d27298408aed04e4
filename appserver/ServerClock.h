#pragma once

#include <cstdint>
#include <functional>

// The clock the server's timers read: milliseconds of a monotonic clock. The program uses
// platform::MonotonicMilliseconds; tests pass a clock they move themselves.
using MillisecondClock = std::function<int64_t()>;
