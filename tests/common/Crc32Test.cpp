#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "common/Crc32.h"
#include "platform/Errors.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr size_t kBlock = 256 * 1024;  // the read size of FileContentCrc32

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

uint32_t ZlibCrc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Whatever size a listing reported, the checksum covers the file as it is:
// a listed size that is stale (the file grew or shrank since) or missing
// must not cut the content short or read past it.
TEST(Crc32Test, FileContentFollowsTheFileWhateverTheListedSize) {
  test_support::ScratchFolder folder;
  const size_t sizes[] = {0, 1, 9, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock, 3 * kBlock + 77};
  for (size_t size : sizes) {
    const std::string bytes = Pattern(size);
    const std::string path = folder.Make("f" + std::to_string(size) + ".bin", bytes);
    const uint32_t expected = ZlibCrc(bytes);
    EXPECT_EQ(FileContentCrc32(path), expected) << size;
    const int64_t actual = static_cast<int64_t>(size);
    const int64_t listed[] = {
        actual,   actual - 1, actual + 1, 0, -1, actual / 2, actual + static_cast<int64_t>(kBlock),
        INT64_MAX};
    for (int64_t claim : listed) {
      EXPECT_EQ(FileContentCrc32(path, claim), expected)
          << "size " << size << ", listed as " << claim;
    }
  }
}

TEST(Crc32Test, KnownValuesAndErrors) {
  test_support::ScratchFolder folder;
  const std::string path = folder.Make("check.txt", "123456789");
  EXPECT_EQ(FileContentCrc32(path, 9), 0xCBF43926u);
  EXPECT_EQ(UpdateCrc32(UpdateCrc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
  EXPECT_THROW(FileContentCrc32(folder / "missing.bin", 3), EOSError);
  EXPECT_THROW(FileContentCrc32(folder.Path(), 0), EOSError);  // a folder cannot be read
}

}  // namespace
