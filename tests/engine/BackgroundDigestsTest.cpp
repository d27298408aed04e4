/*
 * Queues files with Add, then collects each length and SHA-256 with Wait, using the number that
 * Add returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tuf/Crypto.h"
#include "engine/BackgroundDigests.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FileQueries.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using etest::EngineFolderTest;

using BackgroundDigestsTest = EngineFolderTest;

TEST_F(BackgroundDigestsTest, GivesEachFileItsOwnDigestWhateverTheThreadsAndTheOrderOfAsking) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    // Lengths run from 0 to 39 * 997 = 38,883 and are all different, so a digest handed out under
    // the wrong number shows up even where the letters repeat after 26 files.
    paths.push_back(
        Make("f" + std::to_string(i), std::string(static_cast<size_t>(i) * 997, 'a' + i % 26)));
  }
  for (size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    TBackgroundDigests digests(threads);
    std::vector<size_t> numbers;
    for (const std::string& path : paths) numbers.push_back(digests.Add(path));
    // Last first: a result asked for before the earlier ones is still its own.
    for (size_t i = paths.size(); i-- > 0;) {
      const tuf::FileDigest expected = tuf::DigestFile(paths[i]);
      const tuf::FileDigest digest = digests.Wait(numbers[i]);
      EXPECT_EQ(digest.length, expected.length) << paths[i];
      EXPECT_EQ(digest.sha256, expected.sha256) << paths[i];
    }
  }
}

TEST_F(BackgroundDigestsTest, GivesAFileItsModeOnceReadAndHandsOverAReadFailure) {
  TBackgroundDigests digests;
  // The failed read does not surface here but at the Wait for this number, and the file queued
  // after it still gets its digest.
  const size_t missing = digests.Add(At("missing"), 0755);
  const std::string path = Make("present", "bytes");
  platform::SetFileMode(path, 0644);
  const size_t present = digests.Add(path, 0700);
  EXPECT_THROW(digests.Wait(missing), Exception);
  EXPECT_EQ(digests.Wait(present).length, 5u);
  // The mode is checked only after Wait, since it changes from 0644 to 0700 once the file has been
  // read.
  EXPECT_EQ(platform::GetFileMode(path), 0700u);
}

}  // namespace
