// How a release names and lists its patches.
#include <gtest/gtest.h>

#include <string>

#include "common/delta/ReleasePatches.h"

namespace {

// 64 lower-case hexadecimal digits, the length of a SHA-256 written as text. kNew stands for the
// new version of a file and kBase for the version a patch starts from.
const std::string kNew(64, 'a');
const std::string kBase(64, 'b');

TEST(ReleasePatchesTest, KnowsAPatchNameOnlyInTheFormItIsWritten) {
  const std::string path = delta::PatchTargetPath(kNew, kBase);
  EXPECT_EQ(path, ".delta/" + kNew + "/" + kBase + ".zst");
  struct Case {
    std::string name;
    bool patch;
  };
  // Either slash is accepted, but letter case counts in both the folder name and the hashes. In
  // the ".." case "../" and the 61 characters left of kBase add up to 64, so a check of length
  // alone would let it through.
  const Case cases[] = {
      {path, true},
      {"\\.delta\\" + kNew + "\\" + kBase + ".zst", true},
      {".delta/" + kNew + "/" + kBase + ".zip", false},
      {".delta/" + kNew + "/" + kBase + ".zst/x", false},
      {".delta/" + kNew + "/../" + kBase.substr(3) + ".zst", false},
      {".DELTA/" + kNew + "/" + kBase + ".zst", false},
      {".delta/" + std::string(64, 'A') + "/" + kBase + ".zst", false},
      {"Core.bpl", false},
      {".tuf/targets.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(delta::IsPatchName(c.name), c.patch);
  }
}

TEST(ReleasePatchesTest, FindsAPatchListedForTheBaseAndSignedAsATarget) {
  tuf::TargetsMetadata metadata;
  tuf::TargetFile file;
  file.length = 10;
  file.sha256 = kNew;
  file.custom = nlohmann::json{{"mode", "0644"}};
  const std::string unsignedBase(64, 'c');
  // Both patches are listed in the file's custom data, but only the one for kBase also gets an
  // entry among the targets below.
  delta::SetPatches(file, {{kBase, delta::PatchTargetPath(kNew, kBase)},
                           {unsignedBase, delta::PatchTargetPath(kNew, unsignedBase)}});
  // SetPatches must leave the other custom keys as they were.
  EXPECT_EQ(file.custom["mode"], "0644");
  metadata.targets["Core.bpl"] = file;
  tuf::TargetFile patch;
  patch.length = 3;
  patch.sha256 = std::string(64, 'd');
  metadata.targets[delta::PatchTargetPath(kNew, kBase)] = patch;
  const tuf::TrustedTargets targets(metadata, 1, false);

  EXPECT_EQ(delta::PatchesOf(file).size(), 2u);
  const auto found = delta::FindPatch(targets, file, kBase);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, delta::PatchTargetPath(kNew, kBase));
  EXPECT_EQ(found->patch.length, 3u);
  // Listed but not a target, so it is not found; the next base is not listed at all.
  EXPECT_FALSE(delta::FindPatch(targets, file, unsignedBase));
  EXPECT_FALSE(delta::FindPatch(targets, file, std::string(64, 'e')));

  // An empty list removes the "delta" key itself rather than leaving an empty value behind.
  delta::SetPatches(file, {});
  EXPECT_TRUE(delta::PatchesOf(file).empty());
  EXPECT_FALSE(file.custom.contains("delta"));
}

}  // namespace
