#pragma once

#include <cstddef>

namespace platform {

// Tells the C library's allocator to keep freed memory for reuse: a block below
// `mapThreshold` bytes comes from the heap rather than from pages mapped for it alone, and
// free space at the end of a heap goes back to the system only beyond `trimThreshold` bytes.
// For a program that allocates and frees buffers of the same large size over and over on
// several threads (the replies of a download), where handing the pages back and faulting
// them in again for every buffer costs more than the work on the bytes. What it keeps is
// bounded by the thresholds per heap.
//
// Once per process, at start, before other threads run.
void RetainFreedMemory(size_t mapThreshold, size_t trimThreshold);

}  // namespace platform
