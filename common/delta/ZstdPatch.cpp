/*
 * Makes and applies binary patches with zstd, the old file serving as a prefix that matches in the
 * new file can point into. MakePatch refuses a pair that PatchFits rejects, and ApplyPatch sets
 * the same window limit on the decoder. Both must be given the same base bytes. Each call owns its
 * context, and zstd's error results become EPatchError in Checked.
 */
#include "common/delta/ZstdPatch.h"

#include <fmt/format.h>
#include <zstd.h>

#include <memory>
#include <vector>

namespace delta {
namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// zstd returns errors as special size_t values, so a result must pass here before it is used as a
// size.
size_t Checked(size_t result, const char* what) {
  if (ZSTD_isError(result))
    throw EPatchError(fmt::format("{}: {}", what, ZSTD_getErrorName(result)));
  return result;
}

// The smallest window log whose window holds the reference and the new file
// (every byte of the reference stays in reach while the new file is coded).
int WindowLogFor(uint64_t span) {
  // Two files of 1,000,000 bytes give 21: 2^20 = 1,048,576 is under 2,000,000 and 2^21 = 2,097,152
  // is not.
  int log = 10;  // zstd's smallest window
  while (log < 62 && (uint64_t{1} << log) < span) ++log;
  return log;
}

}  // namespace

bool PatchFits(uint64_t baseLength, uint64_t newLength) {
  return WindowLogFor(baseLength + newLength) <= kMaxWindowLog;
}

std::string MakePatch(std::string_view base, std::string_view target, int level) {
  if (!PatchFits(base.size(), target.size()))
    throw EPatchError(fmt::format("a patch from {} to {} bytes needs a window over 2^{}",
                                  base.size(), target.size(), kMaxWindowLog));
  std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
  if (!context) throw EPatchError("zstd: no compression context");
  ZSTD_CCtx* cctx = context.get();
  Checked(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level), "compression level");
  Checked(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, WindowLogFor(base.size() + target.size())),
          "window");
  Checked(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1), "long matching");
  // Decoding against a wrong base can run through without a format error; the checksum then makes
  // ApplyPatch fail.
  Checked(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1), "checksum");
  Checked(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1), "content size");
  Checked(ZSTD_CCtx_setPledgedSrcSize(cctx, target.size()), "source size");
  // zstd refers to the prefix without copying it and uses it for one frame only, so `base` must
  // stay in place until the compression is done.
  Checked(ZSTD_CCtx_refPrefix(cctx, base.data(), base.size()), "reference");
  // The bound covers data that does not compress, so one call is enough; the string is cut to the
  // real size afterwards.
  std::string patch(ZSTD_compressBound(target.size()), '\0');
  const size_t written =
      Checked(ZSTD_compress2(cctx, patch.data(), patch.size(), target.data(), target.size()),
              "compression");
  patch.resize(written);
  return patch;
}

// The sink gets its pieces before the checksum at the frame's end is verified, so what it has
// stored counts only once this function returns.
uint64_t ApplyPatch(std::string_view base, std::string_view patch, uint64_t maxOutput,
                    const std::function<void(const char*, size_t)>& sink) {
  std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
  if (!context) throw EPatchError("zstd: no decompression context");
  ZSTD_DCtx* dctx = context.get();
  Checked(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kMaxWindowLog), "window cap");
  Checked(ZSTD_DCtx_refPrefix(dctx, base.data(), base.size()), "reference");
  // The frame announces the new file's length: a patch that promises more
  // than the caller allows is refused before anything is produced.
  const unsigned long long announced = ZSTD_getFrameContentSize(patch.data(), patch.size());
  if (announced == ZSTD_CONTENTSIZE_ERROR) throw EPatchError("not a zstd patch");
  // A frame that does not state its length passes here and is held to the limit by the count in
  // the loop.
  if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced > maxOutput)
    throw EPatchError(fmt::format("the patch yields {} bytes, more than {}", announced, maxOutput));

  std::vector<char> out(ZSTD_DStreamOutSize());
  ZSTD_inBuffer input{patch.data(), patch.size(), 0};
  uint64_t produced = 0;
  size_t pending = 1;  // not 0 until the frame has ended
  while (input.pos < input.size || pending != 0) {
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const size_t before = input.pos;
    pending = Checked(ZSTD_decompressStream(dctx, &output, &input), "patch");
    if (output.pos > 0) {
      // `produced` never exceeds `maxOutput`, so the subtraction cannot wrap. With a limit of 100
      // and 90 produced, a piece of 11 bytes is refused before the sink sees it.
      if (output.pos > maxOutput - produced)
        throw EPatchError(fmt::format("the patch yields more than {} bytes", maxOutput));
      produced += output.pos;
      sink(out.data(), output.pos);
    }
    // A result of 0 means that the frame is complete; a patch is exactly one frame.
    if (pending == 0 && input.pos < input.size)
      throw EPatchError("bytes after the end of the patch");
    // No input taken and no output given: the patch was cut short.
    if (input.pos == before && output.pos == 0 && input.pos == input.size)
      throw EPatchError("the patch is cut short");
  }
  return produced;
}

}  // namespace delta
