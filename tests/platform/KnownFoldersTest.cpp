/*
 * Checks that the program's folder exists and ends in a slash, and that folder plus file name
 * gives back the path of the running executable.
 */
#include <gtest/gtest.h>

#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/KnownFolders.h"

namespace {

TEST(KnownFoldersTest, ProgramFolderHoldsTheRunningProgram) {
  const std::string folder = platform::ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(platform::DirectoryExists(folder));
  EXPECT_EQ(folder + platform::ExtractFileName(platform::ExecutablePath()),
            platform::ExecutablePath());
  EXPECT_TRUE(platform::FileExists(platform::ExecutablePath()));
}

}  // namespace
