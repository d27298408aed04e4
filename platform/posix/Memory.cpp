#include "platform/Memory.h"

#include <malloc.h>

#include <climits>

namespace platform {

void RetainFreedMemory(size_t mapThreshold, size_t trimThreshold) {
  // Fixed values also end the allocator's own adjustment of the thresholds. A value the
  // library refuses leaves its default: this is a matter of speed only.
  if (mapThreshold <= INT_MAX) mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapThreshold));
  if (trimThreshold <= INT_MAX) mallopt(M_TRIM_THRESHOLD, static_cast<int>(trimThreshold));
}

}  // namespace platform
