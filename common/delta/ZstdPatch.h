#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

// Binary patches in zstd's patch-from form: a zstd frame of the new file
// compressed with the old file as its reference (a prefix), with
// long-distance matching and a window that spans the reference. The frame
// carries the new file's length and a checksum of its content. Any thread;
// no state is shared between calls.
namespace delta {

// The largest window a patch may need, as a power of two (128 MiB): the
// decoder refuses more, so that applying a patch never takes more memory
// than this beside the reference. Files whose old and new versions together
// are larger get no patch.
constexpr int kMaxWindowLog = 27;

// A patch that cannot be made or applied: damaged, cut short, made against
// another reference, or yielding more bytes than announced.
class EPatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a patch from a reference of `baseLength` bytes to a file of
// `newLength` bytes fits the window kMaxWindowLog allows.
bool PatchFits(uint64_t baseLength, uint64_t newLength);

// The patch that turns `base` into `target`, at zstd level `level` (1..22).
// Throws EPatchError when the two do not fit (PatchFits) or zstd fails.
std::string MakePatch(std::string_view base, std::string_view target, int level = 19);

// Streams `patch` against `base` and hands the output to `sink` in pieces,
// in order. Memory: the decoder's window (at most 2^kMaxWindowLog bytes) and
// its buffers; the reference and the patch are only read. Throws
// EPatchError when the patch is damaged, truncated, made against another
// reference (the frame's checksum fails), or yields more than
// `maxOutput` bytes. Returns the number of bytes produced. An exception
// thrown by `sink` goes through unchanged.
uint64_t ApplyPatch(std::string_view base, std::string_view patch, uint64_t maxOutput,
                    const std::function<void(const char*, size_t)>& sink);

}  // namespace delta
