#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Calls `body(i)` once for every i in [0, count), on the calling thread and up
// to seven more (no more than there are processors), in no set order. Meant
// for many small independent pieces of work that wait on system calls or
// memory. Returns when every call has ended, then rethrows the exception of
// the lowest index that threw, if any. A helper thread that cannot be started
// leaves its share to the others.
void ParallelFor(size_t count, const std::function<void(size_t)>& body);

}  // namespace platform
