#include "common/Crc32.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "platform/FileStreams.h"

namespace {

// The read size. Files in the page cache are read fastest with blocks that
// stay in the processor's cache between the read and the checksum: 256 KiB
// ran about a quarter faster than 64 KiB and as fast as 1 MiB (mapping the
// file in ran at less than half the speed).
constexpr size_t kBlockSize = 256 * 1024;

// The CRC-32 of what `reader` holds from its position to the end; `listed` is
// the size the caller expects.
uint32_t ContentCrc32(platform::FileReader& reader, uint64_t listed) {
  // One buffer per thread: inventories checksum thousands of files in a row.
  thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlockSize]);
  uint64_t total = 0;
  uint32_t crc = 0;
  for (;;) {
    // One byte past the expected end, so that a file of the expected size
    // ends in a short read instead of an extra empty one.
    const size_t wanted =
        total <= listed ? static_cast<size_t>(std::min<uint64_t>(listed - total + 1, kBlockSize))
                        : kBlockSize;
    const size_t read = reader.ReadSome(buffer.get(), wanted);
    if (read == 0) break;
    crc = UpdateCrc32(crc, buffer.get(), read);
    total += read;
    if (total == listed && read < wanted) break;
  }
  return crc;
}

}  // namespace

uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size) {
  return libdeflate_crc32(crc, data, size);
}

uint32_t FileContentCrc32(const std::string& path) {
  platform::FileReader reader(path);
  return ContentCrc32(reader, static_cast<uint64_t>(std::max<int64_t>(reader.Size(), 0)));
}

uint32_t FileContentCrc32(const std::string& path, int64_t listedSize) {
  platform::FileReader reader(path);
  return ContentCrc32(reader, static_cast<uint64_t>(std::max<int64_t>(listedSize, 0)));
}
