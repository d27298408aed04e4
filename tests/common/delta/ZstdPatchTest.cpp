// Patches in zstd's patch-from form: made against one version, applied against the same
// version only, and refused whole when damaged.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/delta/ZstdPatch.h"

namespace {

// A fixed seed gives the same bytes on each run. Such bytes hardly compress, so a small patch can
// only come from matches with the base.
std::string Noise(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// A new build of `base`: a few bytes changed, some inserted near the start (so every later
// byte moves), a block dropped.
std::string Rebuilt(const std::string& base) {
  // The replacement keeps the length, the insertion adds 300 bytes and the erasure takes 4000, so
  // 2,000,000 bytes become 1,996,300. The base must be well over 4000 bytes long for these offsets
  // to make sense.
  std::string target = base;
  target.replace(target.size() / 3, 12, "new build id");
  target.insert(100, Noise(300, 5));
  target.erase(target.size() / 2, 4000);
  return target;
}

std::string Apply(const std::string& base, const std::string& patch, uint64_t maxOutput) {
  std::string out;
  // The output arrives through the callback, and the returned count must equal what was collected.
  // When ApplyPatch throws, the partial text is dropped with this frame.
  const uint64_t produced = delta::ApplyPatch(
      base, patch, maxOutput, [&](const char* data, size_t size) { out.append(data, size); });
  EXPECT_EQ(produced, out.size());
  return out;
}

TEST(ZstdPatchTest, TurnsTheBaseIntoTheTargetWithAPatchFarSmallerThanIt) {
  const std::string base = Noise(2'000'000, 1);
  const std::string target = Rebuilt(base);
  const std::string patch = delta::MakePatch(base, target, 3);
  EXPECT_LT(patch.size(), target.size() / 100);
  EXPECT_EQ(Apply(base, patch, target.size()), target);
}

TEST(ZstdPatchTest, RefusesEveryPatchThatCannotYieldTheTarget) {
  const std::string base = Noise(300'000, 2);
  const std::string target = Rebuilt(base);
  const std::string patch = delta::MakePatch(base, target, 3);
  std::string corrupted = patch;
  corrupted[corrupted.size() / 2] ^= 0x20;
  std::string otherBase = base;
  // This byte survives into the target, at 200,000 + 300 - 4,000 = 196,300, so a patch applied to
  // the altered base could not give the right result.
  otherBase[200'000] ^= 0x01;
  struct Case {
    const char* name;
    std::string base;
    std::string patch;
    // The target is 296,300 bytes long, and one byte less must already be refused.
    uint64_t maxOutput;
  };
  const Case cases[] = {
      {"a corrupted patch", base, corrupted, target.size()},
      {"a truncated patch", base, patch.substr(0, patch.size() - 5), target.size()},
      {"another base", otherBase, patch, target.size()},
      {"more output than allowed", base, patch, target.size() - 1},
      {"bytes after the patch", base, patch + "tail", target.size()},
      {"not a patch", base, "plain text, no frame", target.size()},
      {"an empty patch", base, "", target.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(Apply(c.base, c.patch, c.maxOutput), delta::EPatchError);
  }
}

TEST(ZstdPatchTest, APatchFitsOnlyWhereTheDecoderWindowHoldsBothVersions) {
  const uint64_t window = uint64_t{1} << delta::kMaxWindowLog;
  // The two sizes are added: exactly the window still fits, one byte more does not.
  EXPECT_TRUE(delta::PatchFits(window / 2, window / 2));
  EXPECT_FALSE(delta::PatchFits(window / 2, window / 2 + 1));
  // The base alone fills the window, so even a one-byte target is too much.
  EXPECT_THROW(delta::MakePatch(std::string(window, 'a'), std::string(1, 'b')), delta::EPatchError);
}

}  // namespace
