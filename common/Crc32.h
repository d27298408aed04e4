#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// CRC-32 as zlib's crc32 computes it (CRC-32/ISO-HDLC: reflected polynomial
// 0xEDB88320, initial value and final xor 0xFFFFFFFF), on libdeflate's
// carry-less-multiply code, which runs about twice as fast. Plain functions;
// any thread.

// Continues `crc` (0 to start) over `size` bytes.
uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size);

// The CRC-32 of a whole file by its native path; 0 for an empty file. Throws
// EOSError when the file cannot be opened or read.
uint32_t FileContentCrc32(const std::string& path);

// The same for a file that a listing found `listedSize` bytes long. The whole
// file is read whatever its size now, but one that still has the listed size
// costs a single read when it fits in a block: a read that stops short exactly
// at the listed size is taken as the end of the file.
uint32_t FileContentCrc32(const std::string& path, int64_t listedSize);
