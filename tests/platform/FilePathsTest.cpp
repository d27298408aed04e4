/*
 * Fixes the rules for names that may use backslashes and any letter case on a file system that
 * tells cases apart. The first tests cover pure text work: splitting, joining and normalising
 * paths, then folding names for comparison. The ResolvePath tests build real folders and check how
 * a requested path is matched, component by component, to the spelling found on disk. The last
 * tests compare PathResolver, which remembers folder listings between calls, with the plain lookup
 * and state where its answers may lag behind the disk.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <filesystem>
#include <string>

#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/NameResolution.h"
#include "platform/Unicode.h"
#include "tests/support/ScratchFolder.h"

namespace platform {
namespace {

// A row for tests that map one path to one result.
struct PathCase {
  const char* input;
  const char* expected;
};

TEST(FilePathsTest, ToNativePathTurnsBackslashesOnly) {
  EXPECT_EQ(ToNativePath("Sub\\File.DLL"), "Sub/File.DLL");
  // Separators are replaced one for one, so the doubled backslash becomes a doubled slash;
  // collapsing them is left to ExpandFileName.
  EXPECT_EQ(ToNativePath("/a/b\\c\\\\d"), "/a/b/c//d");
  EXPECT_EQ(ToNativePath(""), "");
}

// The folder column keeps its final separator and the dir column drops it, except for "/root.txt",
// where dropping it would turn the root into an empty path. Separators are returned as given:
// "Sub\\" is not converted.
TEST(FilePathsTest, ExtractFileNameAndPathTreatBothSeparators) {
  const struct {
    const char* path;
    const char* name;
    const char* folder;
    const char* dir;
  } cases[] = {
      {"/a/b/c.txt", "c.txt", "/a/b/", "/a/b"},
      {"Sub\\File.DLL", "File.DLL", "Sub\\", "Sub"},
      {"/prog/Sub\\x.ini", "x.ini", "/prog/Sub\\", "/prog/Sub"},
      {"plain.exe", "plain.exe", "", ""},
      {"/root.txt", "root.txt", "/", "/"},
      {"/a/b/", "", "/a/b/", "/a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtractFileName(c.path), c.name);
    EXPECT_EQ(ExtractFilePath(c.path), c.folder);
    EXPECT_EQ(ExtractFileDir(c.path), c.dir);
  }
}

// Only a dot after the last separator of either kind starts an extension, so the dot in
// "/a.dir/file" does not count. With several dots the last one decides: "archive.tar.gz" has ".gz"
// and keeps ".tar" when that is replaced.
TEST(FilePathsTest, ExtensionsBelongToTheFileNameOnly) {
  const struct {
    const char* path;
    const char* ext;
    const char* changed;  // extension replaced by ".~new"
  } cases[] = {
      {"/a/b/c.txt", ".txt", "/a/b/c.~new"},
      {"/a.dir/file", "", "/a.dir/file.~new"},
      {"Sub.d\\File", "", "Sub.d\\File.~new"},
      {"archive.tar.gz", ".gz", "archive.tar.~new"},
      {"noext", "", "noext.~new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtractFileExt(c.path), c.ext);
    EXPECT_EQ(ChangeFileExt(c.path, ".~new"), c.changed);
  }
  // An empty extension removes the old one together with its dot.
  EXPECT_EQ(ChangeFileExt("/a/b.ini", ""), "/a/b");
}

TEST(FilePathsTest, TrailingDelimiters) {
  // An empty path stays empty, because adding a slash would turn "no folder" into the root.
  const PathCase include[] = {
      {"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"Sub\\", "Sub\\"}, {"/", "/"}, {"", ""}};
  for (const auto& c : include) EXPECT_EQ(IncludeTrailingPathDelimiter(c.input), c.expected);
  // The lone "/" is kept for the opposite reason: without it the root would become an empty path.
  const PathCase exclude[] = {{"/a/b/", "/a/b"}, {"/a/b", "/a/b"}, {"Sub\\", "Sub"}, {"/", "/"}};
  for (const auto& c : exclude) EXPECT_EQ(ExcludeTrailingPathDelimiter(c.input), c.expected);
}

TEST(FilePathsTest, JoinPathKeepsRootedNames) {
  EXPECT_EQ(JoinPath("/prog", "a.dll"), "/prog/a.dll");
  EXPECT_EQ(JoinPath("/prog/", "a.dll"), "/prog/a.dll");
  // A rooted second name wins and the folder is dropped, so the result can lie outside the folder
  // that was passed in.
  EXPECT_EQ(JoinPath("/prog", "/etc/a.dll"), "/etc/a.dll");
  EXPECT_EQ(JoinPath("", "a.dll"), "a.dll");
}

// Backslashes count as separators before dots are resolved: "/a\\b\\..\\c" is read as /a/b/../c
// and gives /a/c. Surplus ".." stops at the root. A trailing slash survives, but "/a/b/.." ends
// without one, and an empty name stays empty instead of becoming the current folder.
TEST(FilePathsTest, ExpandFileNameNormalisesAbsolutePaths) {
  const PathCase cases[] = {
      {"/a/b/../c", "/a/c"},    {"/a/./b//c", "/a/b/c"},
      {"/a\\b\\..\\c", "/a/c"}, {"/../../x", "/x"},
      {"/a/b/", "/a/b/"},       {"/", "/"},
      {"/a/b/..", "/a"},        {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandFileName(c.input), c.expected) << c.input;
}

TEST(FilePathsTest, ExpandFileNameTakesRelativePathsFromTheCurrentFolder) {
  test_support::ScratchFolder folder;
  std::string saved = GetCurrentDir();
  SetCurrentDir(folder.Path());
  // Read back instead of using folder.Path(), since the system may report the same folder under
  // another spelling, for example with links resolved.
  std::string current = GetCurrentDir();
  EXPECT_EQ(ExpandFileName("x\\y.txt"), current + "/x/y.txt");
  EXPECT_EQ(ExpandFileName("../z"), ExtractFileDir(current) + "/z");
  EXPECT_EQ(ExpandFileName("."), current);
  // The current folder belongs to the whole process, so it is put back before the scratch folder
  // goes away and other tests run.
  SetCurrentDir(saved);
}

TEST(FilePathsTest, SetCurrentDirFailsForAMissingFolder) {
  EXPECT_THROW(SetCurrentDir("/no/such/folder/anywhere"), EOSError);
}

// Simple folding maps one code point to one code point, so "ß" never becomes "ss" and the two
// spellings of Straße stay different names. Bytes that are not valid UTF-8 must still compare
// equal to themselves and differ from other bytes.
TEST(CaseFoldTest, NamesThatDifferOnlyInCaseFoldAlike) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"VARORURAZADIVO.EXE", "VaroRurazadivo.exe", true},
      {"Файл.TXT", "фАЙЛ.txt", true},
      {"ЁЛКА", "ёлка", true},
      {"ΣΟΦΊΑ", "σοφία", true},
      {"Straße", "STRASSE", false},  // simple folding only, as file systems do
      {"a.dll", "b.dll", false},
      {"file", "file ", false},
      {"\xff\xfe", "\xff\xfe", true},  // not UTF-8: compared as bytes
      {"\xff", "\xfe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SameFileName(c.a, c.b), c.same);
  }
  EXPECT_EQ(CaseFold("ABC.Dll"), "abc.dll");
  EXPECT_EQ(CaseFold("ПАПКА"), "папка");
}

TEST(CaseFoldTest, AsciiNamesFoldAsTheUnicodeTablesSay) {
  // Plain ASCII names take a shortcut; it must agree with the full folding.
  for (int c = 1; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(CaseFold(std::string(1, static_cast<char>(c))),
              std::string(1, static_cast<char>(u_foldCase(c, U_FOLD_CASE_DEFAULT))));
  }
  // Non-ASCII letters whose folding is ASCII still meet their ASCII names.
  EXPECT_TRUE(SameFileName("\xE2\x84\xAA.dll", "k.dll"));  // KELVIN SIGN
  // The long s takes two bytes in UTF-8 and folds to the one-byte "s", so a shortcut for ASCII
  // must not be chosen from one name alone.
  EXPECT_TRUE(SameFileName("\xC5\xBF.ini", "S.INI"));      // LATIN SMALL LETTER LONG S
}

class ResolvePathTest : public ::testing::Test {
 protected:
  test_support::ScratchFolder folder;
};

TEST_F(ResolvePathTest, FindsAnExistingEntryOfAnyCase) {
  folder.Make("Sub/File.Dll");
  // Both components differ in case and the separators are mixed; the result has the spelling on
  // disk and forward slashes.
  EXPECT_EQ(ResolvePath(folder.Path() + "/SUB\\FILE.DLL"), folder / "Sub/File.Dll");
  EXPECT_EQ(ResolvePath(folder.Path() + "\\sub\\file.dll"), folder / "Sub/File.Dll");
  folder.Make("VaroRurazadivo.exe");
  EXPECT_EQ(ResolvePath(folder.Path() + "/VARORURAZADIVO.EXE"), folder / "VaroRurazadivo.exe");
}

// Existing components take the spelling on disk, while from the first missing one on the requested
// spelling is kept, since that is the name a new entry will get.
TEST_F(ResolvePathTest, NewComponentsKeepTheSpellingGiven) {
  folder.MakeDir("Sub");
  EXPECT_EQ(ResolvePath(folder.Path() + "/SUB\\NewDir\\New.TXT"), folder / "Sub/NewDir/New.TXT");
  EXPECT_EQ(ResolvePath(folder.Path() + "/sub\\Fresh.ini"), folder / "Sub/Fresh.ini");
  // Below a missing folder nothing is looked up, even names that exist elsewhere.
  folder.Make("Other/File.txt");
  EXPECT_EQ(ResolvePath(folder.Path() + "/Missing/OTHER/FILE.TXT"),
            folder / "Missing/OTHER/FILE.TXT");
}

// Needs a file system that tells cases apart, as both files have to exist side by side.
TEST_F(ResolvePathTest, PrefersAnExactMatchOverOtherCases) {
  folder.Make("a.txt", "lower");
  folder.Make("A.txt", "upper");
  EXPECT_EQ(ResolvePath(folder.Path() + "/a.txt"), folder / "a.txt");
  EXPECT_EQ(ResolvePath(folder.Path() + "/A.txt"), folder / "A.txt");
  // Without an exact match the first in byte order wins, every time.
  EXPECT_EQ(ResolvePath(folder.Path() + "/A.TXT"), folder / "A.txt");
}

TEST_F(ResolvePathTest, FoldsCyrillicNames) {
  folder.Make("Папка/Файл.txt");
  EXPECT_EQ(ResolvePath(folder.Path() + "/ПАПКА\\ФАЙЛ.TXT"), folder / "Папка/Файл.txt");
}

TEST_F(ResolvePathTest, FindsNamesThatFoldToAnotherLength) {
  // The entry's name is longer in bytes than the name asked for.
  folder.Make("\xE2\x84\xAA.dll");  // KELVIN SIGN
  // "k.DLL" has 5 bytes and the entry has 7, because the Kelvin sign takes three. Skipping entries
  // of another byte length would miss it.
  EXPECT_EQ(ResolvePath(folder.Path() + "/k.DLL"), folder / "\xE2\x84\xAA.dll");
  EXPECT_EQ(PathResolver().Resolve(folder.Path() + "/k.DLL"), folder / "\xE2\x84\xAA.dll");
}

// Repeated separators collapse to one and a trailing one is kept, even after a file. ".." stays in
// the result, in contrast to ExpandFileName, while the components around it are still matched to
// the disk.
TEST_F(ResolvePathTest, KeepsTheShapeOfThePath) {
  folder.Make("Dir/x.bin");
  EXPECT_EQ(ResolvePath(folder.Path() + "/dir/X.BIN/"), folder / "Dir/x.bin/");
  EXPECT_EQ(ResolvePath(folder.Path() + "//DIR\\\\X.BIN"), folder / "Dir/x.bin");
  EXPECT_EQ(ResolvePath(folder.Path() + "/DIR/"), folder / "Dir/");
  EXPECT_EQ(ResolvePath(folder.Path() + "/Dir/../DIR/X.bin"), folder / "Dir/../Dir/x.bin");
  EXPECT_EQ(ResolvePath(""), "");
}

TEST_F(ResolvePathTest, ResolvesRelativeNamesAgainstTheCurrentFolder) {
  folder.Make("Sub/File.Dll");
  std::string saved = GetCurrentDir();
  SetCurrentDir(folder.Path());
  // A relative request gives a relative result; the current folder is used for the lookup but not
  // put in front.
  EXPECT_EQ(ResolvePath("SUB\\FILE.DLL"), "Sub/File.Dll");
  EXPECT_EQ(ResolvePath("sub\\new.dll"), "Sub/new.dll");
  SetCurrentDir(saved);
}

TEST_F(ResolvePathTest, TellsWhetherThePathNamesAnEntry) {
  folder.Make("Sub/File.Dll");
  // The link's target does not exist, yet the table expects the name to count as an entry: the
  // question is whether the name is taken, not whether it can be opened.
  std::filesystem::create_symlink(folder / "nowhere", folder / "Sub/Dangling");
  const struct {
    const char* name;
    const char* expected;
    bool exists;
  } cases[] = {
      {"/Sub/File.Dll", "Sub/File.Dll", true},
      {"/SUB/FILE.DLL", "Sub/File.Dll", true},
      {"/sub", "Sub", true},
      {"/Sub/New.dll", "Sub/New.dll", false},
      {"/Sub/FILE.DLL.~new", "Sub/FILE.DLL.~new", false},
      {"/New/File.Dll", "New/File.Dll", false},
      {"/SUB/dangling", "Sub/Dangling", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with the opposite of the expected answer, so the check fails if ResolvePath leaves
    // the variable unset.
    bool exists = !c.exists;
    EXPECT_EQ(ResolvePath(folder.Path() + c.name, exists), folder / c.expected);
    EXPECT_EQ(exists, c.exists);
  }
}

TEST_F(ResolvePathTest, PathResolverAnswersAsResolvePath) {
  folder.Make("Sub/File.Dll");
  folder.Make("Sub/a.txt");
  folder.Make("Sub/A.txt");
  folder.Make("Папка/Файл.txt");
  // One resolver serves all the names, so the later ones may be answered from listings read for
  // earlier ones and must still agree with a lookup that starts afresh.
  PathResolver resolver;
  for (const char* name :
       {"/SUB\\FILE.DLL", "/sub/a.txt", "/SUB/A.TXT", "/Sub/new.ini", "/ПАПКА\\ФАЙЛ.TXT",
        "/Missing/OTHER/FILE.TXT", "//SUB\\\\file.dll", "/Sub/../SUB/A.txt", "/sub/"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(resolver.Resolve(folder.Path() + name), ResolvePath(folder.Path() + name));
  }
}

TEST_F(ResolvePathTest, PathResolverReadsAFolderOnceForItsUser) {
  folder.Make("Sub/Old.dll");
  PathResolver resolver;
  // This request makes the resolver read Sub, so the steps below work against a listing that holds
  // only Old.dll.
  EXPECT_EQ(resolver.Resolve(folder.Path() + "/SUB/new.dll"), folder / "Sub/new.dll");
  // Entries its user creates are found as spelled.
  folder.Make("Sub/new.dll");
  EXPECT_EQ(resolver.Resolve(folder.Path() + "/SUB/new.dll"), folder / "Sub/new.dll");
  // A file moved away keeps its spelling for the one that replaces it.
  RenameNoReplace(folder / "Sub/Old.dll", folder / "Sub/Old.dll.~del");
  // On disk only "Old.dll.~del" is left, but the remembered listing still knows "Old.dll". The
  // replacement therefore gets the original spelling and not the "OLD.DLL" that was asked for.
  EXPECT_EQ(resolver.Resolve(folder.Path() + "/sub/OLD.DLL"), folder / "Sub/Old.dll");
  // What others add under another case after the folder was read is not
  // seen; a fresh look-up sees it.
  folder.Make("Sub/LATE.TXT");
  // The two lookups now disagree about the same request. A resolver is thus suited to a stretch of
  // work in which its user is the only one adding names to these folders.
  EXPECT_EQ(resolver.Resolve(folder.Path() + "/Sub/late.txt"), folder / "Sub/late.txt");
  EXPECT_EQ(ResolvePath(folder.Path() + "/Sub/late.txt"), folder / "Sub/LATE.TXT");
}

TEST_F(ResolvePathTest, ResolveUnchangedAnswersFromTheListingOnceAFolderIsRead) {
  folder.Make("Sub/Old.dll");
  PathResolver resolver;
  bool exists = false;
  // Not read yet: as Resolve, which reads the folder for a name it lacks.
  EXPECT_EQ(resolver.ResolveUnchanged(folder.Path() + "/Sub/OLD.DLL", exists),
            folder / "Sub/Old.dll");
  EXPECT_TRUE(exists);
  // The folder has been read by now and lacks this name, so the requested spelling comes back with
  // exists false.
  EXPECT_EQ(resolver.ResolveUnchanged(folder.Path() + "/Sub/new.dll", exists),
            folder / "Sub/new.dll");
  EXPECT_FALSE(exists);
  // From now on the listing alone answers, also for what changed since.
  folder.Make("Sub/new.dll");
  // The file is on disk by now, yet exists stays false, because the listing is not checked against
  // the disk. Use this call only where the folder cannot have changed in a way that matters.
  EXPECT_EQ(resolver.ResolveUnchanged(folder.Path() + "/Sub/new.dll", exists),
            folder / "Sub/new.dll");
  EXPECT_FALSE(exists);
  // Resolve gives the same path but notices the new file, so it is the one to call after creating
  // entries.
  EXPECT_EQ(resolver.Resolve(folder.Path() + "/Sub/new.dll", exists), folder / "Sub/new.dll");
  EXPECT_TRUE(exists);
}

}  // namespace
}  // namespace platform
