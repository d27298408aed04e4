/*
 * Exercises the checks that refuse symbolic links below a program folder. A table of paths goes
 * through the public check and the two resolutions under it, which must agree on a tree built anew
 * for each entry. Other tests cover paths outside the folder, file operations aimed at a link, and
 * a LinkFreeFolders object that is asked repeatedly while the tree changes. Refusals arrive as
 * EOSError, and IsLinkError tells a link from other causes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "platform/LinkSafety.h"
#include "platform/posix/LinkSafety.h"
#include "tests/support/ScratchFolder.h"

namespace {

using platform::linksafety::CheckByComponents;
using platform::linksafety::CheckWithOpenat2;

enum class Verdict { Fine, Link };

struct LinkCase {
  const char* name;
  const char* path;  // below the program folder "prog"
  Verdict verdict;
};

// The program folder "prog" holds: a.dll, Sub/s.dat, lnk -> ../outside,
// Sub/inner -> ../Sub, a.dll.~new -> ../outside/victim, dangling -> nowhere.
const LinkCase kCases[] = {
    {"plain file", "a.dll", Verdict::Fine},
    {"file in a folder", "Sub/s.dat", Verdict::Fine},
    {"missing file", "new.dll", Verdict::Fine},
    {"missing folders", "x/y/z.dll", Verdict::Fine},
    {"backslashes", "Sub\\s.dat", Verdict::Fine},
    {"a link as the file", "a.dll.~new", Verdict::Link},
    {"a dangling link as the file", "dangling", Verdict::Link},
    {"through a folder link", "lnk/victim", Verdict::Link},
    {"to a missing file through a folder link", "lnk/pwned.dll", Verdict::Link},
    {"through a link that stays inside", "Sub/inner/s.dat", Verdict::Link},
    {"the folder link itself", "lnk", Verdict::Link},
};

class LinkSafetyTest : public ::testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    FScratch.Make("prog/a.dll");
    FScratch.Make("prog/Sub/s.dat");
    FScratch.Make("outside/victim", "outside");
    // A relative target is resolved from the folder that holds the link: "../outside" in prog
    // leads to prog's sibling, and "../Sub" in prog/Sub leads back to prog/Sub itself.
    std::filesystem::create_directory_symlink("../outside", FScratch / "prog/lnk");
    std::filesystem::create_directory_symlink("../Sub", FScratch / "prog/Sub/inner");
    std::filesystem::create_symlink("../outside/victim", FScratch / "prog/a.dll.~new");
    std::filesystem::create_symlink("nowhere", FScratch / "prog/dangling");
  }

  test_support::ScratchFolder FScratch;
};

// The public check, and each of the two resolutions on its own, give the same verdict.
TEST_P(LinkSafetyTest, RefusesEveryLinkBeneathTheFolder) {
  const LinkCase& c = GetParam();
  const std::string folder = FScratch / "prog";
  const std::string path = folder + "/" + c.path;
  // The two resolutions get the path in native form, while the full path keeps the case's own
  // spelling, which the error message must repeat.
  const std::string relative = platform::ToNativePath(c.path);
  // Turns a check's outcome into a verdict. An EOSError that is not a link error still returns
  // Link, but the expectation inside has then failed the test already.
  auto verdictOf = [&](auto check) {
    try {
      check();
      return Verdict::Fine;
    } catch (const EOSError& error) {
      EXPECT_TRUE(platform::IsLinkError(error)) << error.Message();
      EXPECT_NE(error.Message().find(path), std::string::npos) << error.Message();
      return Verdict::Link;
    }
  };
  EXPECT_EQ(verdictOf([&] { platform::RequireNoLinkBeneath(folder, path); }), c.verdict);
  EXPECT_EQ(verdictOf([&] { CheckByComponents(folder, relative, path); }), c.verdict);
  // A false result means that this resolution gave no verdict, so the comparison is skipped. When
  // the call throws, the assignment does not happen, checked stays true and the verdict is
  // compared.
  bool checked = true;
  Verdict byOpenat2 = verdictOf([&] { checked = CheckWithOpenat2(folder, relative, path); });
  if (checked) EXPECT_EQ(byOpenat2, c.verdict);
}

// GoogleTest accepts only letters, digits and underscores in these names, so "a link as the file"
// becomes "a_link_as_the_file". Two case names must not become equal this way.
INSTANTIATE_TEST_SUITE_P(Paths, LinkSafetyTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

TEST(LinkSafety, PathsOutsideTheFolderAreRefused) {
  test_support::ScratchFolder scratch;
  const std::string folder = scratch.MakeDir("prog");
  // A sibling, a way out through "..", the folder itself, and "prog2/x", which a plain comparison
  // with the text "prog" would let through. No link is involved, so the error must not be a link
  // error.
  for (const std::string& path :
       {scratch / "other/x", folder + "/../x", folder, scratch / "prog2/x"}) {
    try {
      platform::RequireNoLinkBeneath(folder, path);
      ADD_FAILURE() << path;
    } catch (const EOSError& error) {
      EXPECT_FALSE(platform::IsLinkError(error)) << path;
    }
  }
  // The folder itself may be reached through a link.
  std::filesystem::create_directory_symlink(folder, scratch / "alias");
  scratch.Make("prog/a.dll");
  // The link "alias" leads to prog and lies at the folder itself, not beneath it, so the file
  // below it passes.
  EXPECT_NO_THROW(platform::RequireNoLinkBeneath(scratch / "alias", scratch / "alias/a.dll"));
}

TEST(LinkSafety, ModesAndNewFilesNeverGoThroughALink) {
  test_support::ScratchFolder scratch;
  const std::string victim = scratch.Make("victim", "outside");
  // The read-only mode serves as a marker: a mode change that followed the link would show up on
  // the victim.
  std::filesystem::permissions(victim, std::filesystem::perms::owner_read);
  std::filesystem::create_symlink(victim, scratch / "link");
  EXPECT_TRUE(platform::IsSymbolicLink(scratch / "link"));
  EXPECT_FALSE(platform::IsSymbolicLink(victim));
  EXPECT_FALSE(platform::IsSymbolicLink(scratch / "missing"));
  try {
    platform::SetFileAttributes(scratch / "link", platform::kAttributeArchive);
    ADD_FAILURE() << "the mode was changed through the link";
  } catch (const EOSError& error) {
    EXPECT_TRUE(platform::IsLinkError(error)) << error.Message();
  }
  // status follows links, but the path given here is the victim's own, so this reads the real
  // file's mode.
  EXPECT_EQ(std::filesystem::status(victim).permissions(), std::filesystem::perms::owner_read);
  EXPECT_THROW(platform::FileWriter(scratch / "link", platform::FileWriter::Mode::CreateNew),
               EOSError);
  std::filesystem::remove(scratch / "link");
  std::filesystem::create_symlink(scratch / "nowhere", scratch / "link");
  // The link now dangles. An ordinary creating open would follow it and make the target, so the
  // writer must throw and "nowhere" must stay missing.
  EXPECT_THROW(platform::FileWriter(scratch / "link", platform::FileWriter::Mode::CreateNew),
               EOSError);
  EXPECT_FALSE(std::filesystem::exists(scratch / "nowhere"));
  EXPECT_EQ(test_support::Slurp(victim), "outside");
}

}  // namespace

namespace {

// The verdict of LinkFreeFolders::RequireNoLinkAbove: fine, a link (the error naming the
// path), or another error.
enum class Above { Fine, Link, Other };

// Asks one object about one path. Any EOSError must name that path; its kind only chooses between
// Link and Other.
Above VerdictAbove(platform::LinkFreeFolders& folders, const std::string& path) {
  try {
    folders.RequireNoLinkAbove(path);
    return Above::Fine;
  } catch (const EOSError& error) {
    EXPECT_NE(error.Message().find(path), std::string::npos) << error.Message();
    return platform::IsLinkError(error) ? Above::Link : Above::Other;
  }
}

}  // namespace

TEST(LinkSafety, LinkFreeFoldersLooksAtTheWayToEachFolder) {
  test_support::ScratchFolder scratch;
  const std::string folder = scratch.MakeDir("prog");
  scratch.Make("prog/a.dll");
  scratch.Make("prog/Sub/Deep/s.dat");
  scratch.Make("outside/victim", "outside");
  std::filesystem::create_directory_symlink("../outside", scratch / "prog/lnk");
  std::filesystem::create_directory_symlink("../outside", scratch / "prog/Sub/lnk");
  std::filesystem::create_symlink("../outside/victim", scratch / "prog/a.dll.~new");
  // One object answers all the cases, so their order matters: later questions meet whatever it
  // remembered from earlier ones.
  platform::LinkFreeFolders folders(folder);
  const struct {
    const char* path;  // below prog/
    Above verdict;
  } cases[] = {
      {"a.dll", Above::Fine},
      // The last component is the caller's to look at.
      {"a.dll.~new", Above::Fine},
      {"Sub/Deep/s.dat", Above::Fine},
      {"Sub\\Deep\\t.dat", Above::Fine},
      {"New/x.dll", Above::Fine},
      {"lnk/victim", Above::Link},
      {"lnk/pwned.dll", Above::Link},
      {"Sub/lnk/pwned.dll", Above::Link},
      {"Sub/lnk/deeper/pwned.dll", Above::Link},
      // Asked again: still refused, never remembered as free.
      {"lnk/pwned.dll", Above::Link},
      {"../x.dll", Above::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VerdictAbove(folders, folder + "/" + c.path), c.verdict);
  }
  // A folder that was missing is looked at once it exists.
  std::filesystem::create_directory_symlink("../outside", scratch / "prog/New");
  // The same path was fine while New did not exist. Had the object remembered that answer, it
  // would now miss the link.
  EXPECT_EQ(VerdictAbove(folders, folder + "/New/x.dll"), Above::Link);
  // A folder outside is refused whatever the cache holds.
  EXPECT_EQ(VerdictAbove(folders, scratch / "outside/x.dll"), Above::Other);
}
