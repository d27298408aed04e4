#include "common/Crc32.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "platform/Files.h"

namespace {

// The read size. Files in the page cache are read fastest with blocks that
// stay in the processor's cache between the read and the checksum: 256 KiB
// ran about a quarter faster than 64 KiB and as fast as 1 MiB (mapping the
// file in ran at less than half the speed).
constexpr size_t kBlockSize = 256 * 1024;

}  // namespace

uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size) {
  return libdeflate_crc32(crc, data, size);
}

uint32_t FileContentCrc32(const std::string& path) {
  platform::FileReader reader(path);
  const int64_t size = reader.Size();
  if (size <= 0) return 0;
  const size_t blockSize = std::min(static_cast<size_t>(size), kBlockSize);
  // Not value-initialised: every byte is read before it is used.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[blockSize]);
  uint32_t crc = 0;
  while (size_t read = reader.Read(buffer.get(), blockSize)) {
    crc = UpdateCrc32(crc, buffer.get(), read);
  }
  return crc;
}
