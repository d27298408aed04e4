/*
 * Runs the platform layer's file functions against real files and checks both what they return and
 * what they leave on disk. Files are made in a scratch folder, passed through the function under
 * test, and then looked at by another route (a raw stat, Slurp or ReadWholeFile), so that a
 * function is seldom judged by its own word alone. System calls such as chmod, utimensat, link and
 * symlink set up states directly. Refused operations must throw EOSError, and several tests then
 * check that source and target are unchanged or that nothing was left behind.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FileCopy.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "tests/support/ScratchFolder.h"

namespace platform {
namespace {

// TDateTime counts in days, so a millisecond is one part in 24 * 3600 * 1000 = 86400000 of the
// unit.
constexpr double kMillisecond = 1.0 / 86400000;

// The mask drops the file type bits, so that the result compares directly with chmod values such
// as 0640. A failed stat marks the test as failed but does not stop it; the zeroed struct then
// makes the result 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// GoogleTest builds a new fixture object for each test, so each one gets a ScratchFolder object of
// its own and names like "t.dat" can recur from test to test.
class FilesTest : public ::testing::Test {
 protected:
  test_support::ScratchFolder folder;
};

TEST_F(FilesTest, ExistenceQueriesTellFilesFromFolders) {
  std::string file = folder.Make("f.txt", "12345");
  std::string dir = folder.MakeDir("d");
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(dir));
  EXPECT_FALSE(FileExists(folder / "missing"));
  EXPECT_TRUE(DirectoryExists(dir));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_FALSE(DirectoryExists(folder / "missing"));
  EXPECT_EQ(FileSize(file), 5);
  EXPECT_THROW(FileSize(folder / "missing"), EOSError);

  // The entry of a single look-up must agree with the separate queries: same size as FileSize,
  // same time as GetLastWriteTime. A missing name is an empty optional here, while FileSize throws
  // for it.
  std::optional<DirectoryEntry> entry = FindFile(file);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->name, "f.txt");
  EXPECT_FALSE(entry->isDirectory);
  EXPECT_EQ(entry->size, 5);
  EXPECT_EQ(entry->lastWriteTime, GetLastWriteTime(file));
  EXPECT_FALSE(FindFile(folder / "missing").has_value());
  EXPECT_TRUE(FindFile(dir)->isDirectory);
}

TEST_F(FilesTest, OSErrorsCarryThePathAndTheSystemText) {
  std::string missing = folder / "nothing-here.bin";
  try {
    DeleteFile(missing);
    // FAIL leaves the test function at once and throws nothing, so the handler below runs only for
    // an error that DeleteFile raised itself.
    FAIL() << "DeleteFile of a missing file succeeded";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ENOENT);
    EXPECT_NE(error.Message().find(missing), std::string::npos) << error.Message();
    // This is the C library's English wording for ENOENT, so the check depends on messages not
    // being translated.
    EXPECT_NE(error.Message().find("No such file or directory"), std::string::npos)
        << error.Message();
  }
}

TEST_F(FilesTest, ListDirectoryDescribesEveryEntryButDots) {
  folder.Make("b.bin", "abc");
  folder.Make(".hidden", "");
  // Making the inner file brings its folder along. Only "Sub" may show up in the listing, which
  // does not descend: three entries, not four.
  folder.Make("Sub/inner.txt");
  std::vector<DirectoryEntry> entries = ListDirectory(folder.Path());
  ASSERT_EQ(entries.size(), 3u);
  // The order is by byte value: '.' (0x2E), then 'S' (0x53), then 'b' (0x62). A sort that ignored
  // case would put "b.bin" before "Sub".
  EXPECT_EQ(entries[0].name, ".hidden");
  EXPECT_EQ(entries[1].name, "Sub");
  EXPECT_TRUE(entries[1].isDirectory);
  EXPECT_EQ(entries[2].name, "b.bin");
  EXPECT_FALSE(entries[2].isDirectory);
  EXPECT_EQ(entries[2].size, 3);
  EXPECT_EQ(entries[2].lastWriteTime, GetLastWriteTime(folder / "b.bin"));
  EXPECT_THROW(ListDirectory(folder / "missing"), EOSError);
}

// Large folders are described on several threads; the listing must come out
// the same: every entry once, sorted, each with its own size and kind, a
// dangling link described as itself.
TEST_F(FilesTest, ListDirectoryOfALargeFolderDescribesEveryEntryOnce) {
  constexpr int kFiles = 3001;
  for (int i = 0; i < kFiles; ++i) {
    // Counting from 100000 keeps the numbers at six digits, so that text order is also number
    // order. Sizes run from 0 to 49 and start again, file 49 having 49 bytes and file 50 none, so
    // an entry that received its neighbour's size is noticed.
    folder.Make("f" + std::to_string(100000 + i) + ".dat",
                std::string(static_cast<size_t>(i % 50), 'x'));
  }
  // "a-folder" sorts before the names in "f" and "z-dangling" after them, which puts file i at
  // index i + 1 and makes 3003 entries in all.
  folder.MakeDir("a-folder");
  ASSERT_EQ(symlink("nowhere", (folder / "z-dangling").c_str()), 0);
  std::vector<DirectoryEntry> entries = ListDirectory(folder.Path());
  ASSERT_EQ(entries.size(), static_cast<size_t>(kFiles + 2));
  EXPECT_EQ(entries.front().name, "a-folder");
  EXPECT_TRUE(entries.front().isDirectory);
  EXPECT_EQ(entries.back().name, "z-dangling");
  EXPECT_FALSE(entries.back().isDirectory);
  for (int i = 0; i < kFiles; ++i) {
    const DirectoryEntry& entry = entries[static_cast<size_t>(i) + 1];
    ASSERT_EQ(entry.name, "f" + std::to_string(100000 + i) + ".dat");
    EXPECT_FALSE(entry.isDirectory);
    EXPECT_EQ(entry.size, i % 50) << entry.name;
  }
}

TEST_F(FilesTest, LastWriteTimeRoundTripsToTheMillisecond) {
  std::string file = folder.Make("t.dat");
  // 2023-07-15 13:14:15.678, a whole millisecond.
  TDateTime time = 45122.0 + (13 * 3600000.0 + 14 * 60000.0 + 15678.0) / 86400000;
  // The time of day comes to 47655678 ms, a fraction of a day that a double cannot hold exactly.
  // Equality after the round trip therefore needs consistent rounding in both directions.
  SetLastWriteTime(file, time);
  EXPECT_EQ(GetLastWriteTime(file), time);

  // One millisecond apart stays one millisecond apart.
  std::string other = folder.Make("u.dat");
  SetLastWriteTime(other, time + kMillisecond);
  EXPECT_NE(GetLastWriteTime(other), GetLastWriteTime(file));
  // Doubles of this size lie about 0.6 microseconds apart, so the difference cannot be exact; the
  // tolerance of a hundredth of a millisecond is 10 microseconds.
  EXPECT_NEAR(GetLastWriteTime(other) - GetLastWriteTime(file), kMillisecond, kMillisecond / 100);

  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The .678 s must reach the disk as whole milliseconds. A conversion that cut off the double's
  // rounding error could store 677 ms and some digits instead.
  EXPECT_EQ(info.st_mtim.tv_nsec, 678000000);
}

TEST_F(FilesTest, ATimeReadFromOneFileSetsAnotherExactly) {
  std::string source = folder.Make("s.dat");
  std::string target = folder.Make("t.dat");
  // Give the source a time with sub-millisecond digits: reading rounds down.
  struct timespec times[2]{};
  // The first element is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time under test.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = 1700000000;
  times[1].tv_nsec = 123456789;
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  TDateTime read = GetLastWriteTime(source);
  // Of 123456789 ns the reading keeps 123 ms and drops 456789 ns. That reduced value is what the
  // target must store and give back unchanged.
  EXPECT_EQ(read, UnixToLocalDateTime(1700000000, 123000000));
  SetLastWriteTime(target, read);
  EXPECT_EQ(GetLastWriteTime(target), read);
}

// Read-only is expressed through the mode's write bits, so setting and clearing it is not
// symmetric: 0664 becomes 0444, and then 0644 rather than 0664.
TEST_F(FilesTest, AttributesMapToWriteBits) {
  std::string file = folder.Make("r.txt");
  ASSERT_EQ(chmod(file.c_str(), 0664), 0);
  EXPECT_EQ(GetFileAttributes(file), uint32_t{kAttributeArchive});

  // Hidden has no counterpart in the mode: it is accepted without an error, but reading back gives
  // only read-only and archive.
  SetFileAttributes(file, kAttributeReadOnly | kAttributeHidden);
  EXPECT_EQ(ModeOf(file), 0444u);
  EXPECT_EQ(GetFileAttributes(file), uint32_t{kAttributeReadOnly | kAttributeArchive});

  SetFileAttributes(file, kAttributeArchive);
  // Only the owner's write bit returns. The group's, present in 0664 at the start, was lost with
  // the read-only step.
  EXPECT_EQ(ModeOf(file), 0644u);
  EXPECT_EQ(GetFileAttributes(file) & kAttributeReadOnly, 0u);

  EXPECT_EQ(GetFileAttributes(folder.MakeDir("d")) & kAttributeDirectory,
            uint32_t{kAttributeDirectory});
  EXPECT_THROW(GetFileAttributes(folder / "missing"), EOSError);
  EXPECT_THROW(SetFileAttributes(folder / "missing", kAttributeArchive), EOSError);
}

// On POSIX systems, removing a name needs write permission on the folder, not on the file, so a
// file of mode 0444 can go without a chmod first.
TEST_F(FilesTest, ReadOnlyFilesCanStillBeDeleted) {
  std::string file = folder.Make("ro.dll");
  SetFileAttributes(file, kAttributeReadOnly);
  DeleteFile(file);
  EXPECT_FALSE(FileExists(file));
}

// A plain POSIX rename silently replaces an existing file. Here the call must fail with EEXIST,
// name the target in its message and leave both files with their content.
TEST_F(FilesTest, RenameNoReplaceRefusesAnExistingTarget) {
  std::string from = folder.Make("a.~new", "new");
  std::string to = folder.Make("a.dll", "old");
  try {
    RenameNoReplace(from, to);
    FAIL() << "rename over an existing file succeeded";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), EEXIST);
    EXPECT_NE(error.Message().find(to), std::string::npos) << error.Message();
  }
  EXPECT_EQ(test_support::Slurp(from), "new");
  EXPECT_EQ(test_support::Slurp(to), "old");

  // An existing folder of the target's name refuses it too.
  folder.MakeDir("b.dll");
  EXPECT_THROW(RenameNoReplace(from, folder / "b.dll"), EOSError);
  EXPECT_TRUE(FileExists(from));
}

TEST_F(FilesTest, RenameNoReplaceMovesFilesAndFolders) {
  std::string from = folder.Make("a.~new", "new");
  RenameNoReplace(from, folder / "a.dll");
  EXPECT_FALSE(FileExists(from));
  EXPECT_EQ(test_support::Slurp(folder / "a.dll"), "new");

  // A folder moves with what it holds, so the inner file must be readable under the new path.
  folder.Make("Dir/inside.txt", "in");
  RenameNoReplace(folder / "Dir", folder / "Moved");
  EXPECT_EQ(test_support::Slurp(folder / "Moved/inside.txt"), "in");
  EXPECT_THROW(RenameNoReplace(folder / "missing", folder / "x"), EOSError);
}

TEST_F(FilesTest, DeleteAndRemoveDirectory) {
  std::string dir = folder.MakeDir("d");
  EXPECT_THROW(DeleteFile(dir), EOSError);  // not for folders
  folder.Make("d/f.txt");
  EXPECT_THROW(RemoveDirectory(dir), EOSError);  // not empty
  // Once its only entry is gone, the same RemoveDirectory call that threw above has to succeed.
  DeleteFile(folder / "d/f.txt");
  RemoveDirectory(dir);
  EXPECT_FALSE(DirectoryExists(dir));
}

TEST_F(FilesTest, CreateDirectoriesMakesEveryParent) {
  std::string deep = folder / "a/b/c";
  CreateDirectories(deep);
  EXPECT_TRUE(DirectoryExists(deep));
  CreateDirectories(deep);  // existing is fine
  std::string file = folder.Make("plain");
  // An existing path is accepted only if it is a folder. A plain file is refused both as the last
  // part of the path and as a parent of it.
  EXPECT_THROW(CreateDirectories(file), EOSError);
  EXPECT_THROW(CreateDirectories(file + "/below"), EOSError);
}

// A name longer than the system takes fails deep down; the folders made on
// the way there go again, those that were there stay.
TEST_F(FilesTest, CreateDirectoriesThatFailsLeavesNoFolderItMade) {
  std::string existing = folder.MakeDir("kept");
  std::string deep = existing;
  // The loop adds 2040 * 2 = 4080 characters. Linux takes paths of up to 4096 bytes with the
  // ending zero, so the limit is passed once the folder in front has 16 characters or more, while
  // the upper levels are still short enough to be made.
  for (int level = 0; level < 2040; ++level) deep += "/d";
  EXPECT_THROW(CreateDirectories(deep), EOSError);
  EXPECT_TRUE(DirectoryExists(existing));
  // If the first level is gone, so is everything that was made below it; one check covers the
  // whole chain.
  EXPECT_FALSE(DirectoryExists(existing + "/d"));
}

TEST_F(FilesTest, AppendToFileNeverTruncates) {
  std::string file = folder / "log.txt";
  // The first call finds no file and has to create it; the second must add after the four bytes
  // already there.
  AppendToFile(file, "one\n");
  AppendToFile(file, "two\n");
  EXPECT_EQ(ReadWholeFile(file), "one\ntwo\n");
}

TEST_F(FilesTest, WholeFileReadAndWrite) {
  std::string file = folder / "w.bin";
  // The length is given because the bytes include a zero, at which a plain C string would end
  // after "a". The 0xFF byte shows that the content is not treated as text.
  std::string bytes("a\0b\xff", 4);
  WriteWholeFile(file, bytes);
  EXPECT_EQ(ReadWholeFile(file), bytes);
  WriteWholeFile(file, "short");
  EXPECT_EQ(ReadWholeFile(file), "short");
  // Writing nothing over five bytes must leave an empty file, which is where old content that was
  // not cut off would show.
  WriteWholeFile(file, "");
  EXPECT_EQ(ReadWholeFile(file), "");
  EXPECT_THROW(ReadWholeFile(folder / "missing"), EOSError);
  // Missing parent folders are not made on the way; that is left to CreateDirectories.
  EXPECT_THROW(WriteWholeFile(folder / "no/such/dir/f", "x"), EOSError);
}

TEST_F(FilesTest, CopyFileKeepsContentModeAndTime) {
  std::string content;
  // The pattern repeats after 251 bytes, a prime, so blocks of a power-of-two size differ from one
  // another and a swapped or repeated block is noticed. The extra 17 bytes leave an uneven rest
  // after the 3 MiB.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) content += static_cast<char>(i * 7 % 251);
  std::string from = folder.Make("big.bin", content);
  ASSERT_EQ(chmod(from.c_str(), 0640), 0);
  // The time is set last, since writing the content would replace it. It includes milliseconds, so
  // a copy that kept whole seconds only would fail.
  SetLastWriteTime(from, 45000.5 + 123 * kMillisecond);

  std::string to = folder / "copy.bin";
  CopyFile(from, to, true);
  EXPECT_EQ(test_support::Slurp(to), content);
  EXPECT_EQ(ModeOf(to), 0640u);
  EXPECT_EQ(GetLastWriteTime(to), GetLastWriteTime(from));
}

TEST_F(FilesTest, CopyFileTellsHowFarALargeCopyHasCome) {
  // A small piece: the pieces work alike whatever their size.
  constexpr uint64_t kPiece = 64 * 1024;
  // Progress is told as a running total, and only for a file larger than one piece: 1000 and
  // exactly 65536 bytes report nothing, while 131077 bytes report 65536, 131072 and 131077.
  struct Case {
    uint64_t size;
    std::vector<uint64_t> told;  // what the progress hears
  } cases[] = {
      {1000, {}},
      {kPiece, {}},
      {2 * kPiece + 5, {kPiece, 2 * kPiece, 2 * kPiece + 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string content(static_cast<size_t>(c.size), 'p');
    // A last byte unlike the others makes the end of the file recognisable when the contents are
    // compared.
    content.back() = 'q';
    const std::string from = folder.Make("large.bin", content);
    const std::string to = folder / "large-copy.bin";
    std::vector<uint64_t> told;
    // Overwriting is allowed because the rounds share one target, which grows from 1000 to 65536
    // to 131077 bytes.
    CopyFile(
        from, to, false, CopyWriteBack::Lazy,
        [&](uint64_t copied, uint64_t size) {
          EXPECT_EQ(size, c.size);
          told.push_back(copied);
        },
        std::nullopt, kPiece);
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(test_support::Slurp(to), content);
  }
}

TEST_F(FilesTest, CopyFileGivesNewAndExistingTargetsTheSourceMode) {
  // Modes the usual umask (022) leaves alone and modes it would cut.
  std::string existing = folder.Make("existing.txt", "old");
  ASSERT_EQ(chmod(existing.c_str(), 0600), 0);
  // With a umask of 022, a file created with mode 0666 would get 0644 and one with 0777 would get
  // 0755. The copy must end with the source's full mode, so creating it with that mode is not
  // enough.
  for (mode_t mode : {0640u, 0666u, 0755u, 0777u, 0400u}) {
    SCOPED_TRACE(mode);
    std::string from = folder.Make("mode.txt", "content");
    ASSERT_EQ(chmod(from.c_str(), mode), 0);
    // The mode goes into the name as a decimal number, 0640 giving "fresh416". Each round needs a
    // name of its own, because the copy that follows refuses an existing target.
    std::string fresh = folder / ("fresh" + std::to_string(mode));
    CopyFile(from, fresh, true);
    EXPECT_EQ(ModeOf(fresh), mode);
    CopyFile(from, existing, false);
    EXPECT_EQ(ModeOf(existing), mode);
    // The shared target goes back to 0600, a mode that is not among the cases, so that a match in
    // the next round can only come from the copy.
    ASSERT_EQ(chmod(existing.c_str(), 0600), 0);
    ASSERT_EQ(chmod(from.c_str(), 0600), 0);
  }
}

TEST_F(FilesTest, CopyFileOverwritesOnlyWhenAllowed) {
  std::string from = folder.Make("src.txt", "source");
  // The old content has 25 bytes and the new one 6, so a copy that wrote over the start without
  // shortening the file would leave a visible rest.
  std::string to = folder.Make("dst.txt", "a much longer old content");
  try {
    CopyFile(from, to, true);
    FAIL() << "copy over an existing file succeeded";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), EEXIST);
  }
  EXPECT_EQ(test_support::Slurp(to), "a much longer old content");
  CopyFile(from, to, false);
  EXPECT_EQ(test_support::Slurp(to), "source");
}

TEST_F(FilesTest, CopyFileOntoItselfLeavesItIntact) {
  std::string file = folder.Make("self.txt", "keep me");
  // Opening the target with truncation would empty the source before a byte was read, so the call
  // must refuse first.
  EXPECT_THROW(CopyFile(file, file, false), EOSError);
  EXPECT_EQ(test_support::Slurp(file), "keep me");
  // A hard link is the same file under a second path. Comparing the two path strings would not
  // notice it; the identity of the file has to be compared.
  ASSERT_EQ(link(file.c_str(), (folder / "alias.txt").c_str()), 0);
  EXPECT_THROW(CopyFile(file, folder / "alias.txt", false), EOSError);
  EXPECT_EQ(test_support::Slurp(file), "keep me");
}

TEST_F(FilesTest, CopyFileFailures) {
  EXPECT_THROW(CopyFile(folder / "missing", folder / "x", false), EOSError);
  // The source has to be checked before the target is created, or removed afterwards: a failed
  // copy leaves no empty file.
  EXPECT_FALSE(FileExists(folder / "x"));
  EXPECT_THROW(CopyFile(folder.MakeDir("d"), folder / "y", false), EOSError);
  EXPECT_FALSE(FileExists(folder / "y"));
}

// Follows one file through the writer and then the reader. The 16 bytes "0123456789abcdef" become
// "0123XY6789abcdef" by the write at 4, and SetLength(12) cuts them to "0123XY6789ab".
TEST_F(FilesTest, WriterAndReaderStreamInChunks) {
  std::string file = folder / "chunks.bin";
  {
    FileWriter writer(file, FileWriter::Mode::CreateNew);
    writer.Write("0123456789");
    writer.Write("abcdef");
    EXPECT_EQ(writer.Position(), 16);
    writer.Seek(4);
    writer.Write("XY");
    // Writing two bytes in the middle replaces what was there, so the size stays 16 even though
    // the position is now 6.
    EXPECT_EQ(writer.Size(), 16);
    writer.SetLength(12);
    writer.Sync();
    writer.Close();
  }
  EXPECT_EQ(ReadWholeFile(file), "0123XY6789ab");

  FileReader reader(file);
  EXPECT_EQ(reader.Size(), 12);
  char buffer[5];
  EXPECT_EQ(reader.Read(buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 5), "0123X");
  reader.Seek(10);
  // Only two bytes remain after position 10, so a read of five returns a short count. The next one
  // returns 0, which is how the end of the file is told; neither is an error.
  EXPECT_EQ(reader.Read(buffer, 5), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  EXPECT_EQ(reader.Read(buffer, 5), 0u);
  EXPECT_EQ(reader.Position(), 12);
  reader.Close();
  EXPECT_THROW(reader.Read(buffer, 1), EOSError);
}

TEST_F(FilesTest, WriterModes) {
  std::string file = folder.Make("m.bin", "existing");
  EXPECT_THROW(FileWriter(file, FileWriter::Mode::CreateNew), EOSError);
  EXPECT_THROW(FileWriter(folder / "missing", FileWriter::Mode::OpenExisting), EOSError);
  {
    FileWriter writer(file, FileWriter::Mode::OpenExisting);
    // Moving to the end first makes the write an append: 8 bytes plus 5. The writer then goes out
    // of scope without Close, and its bytes must still be in the file.
    writer.Seek(writer.Size());
    writer.Write("+more");
  }
  EXPECT_EQ(ReadWholeFile(file), "existing+more");
  {
    // CreateAlways drops the 13 bytes already there, where CreateNew refused the same file above.
    FileWriter writer(file, FileWriter::Mode::CreateAlways);
    writer.Write("new");
  }
  EXPECT_EQ(ReadWholeFile(file), "new");
}

TEST_F(FilesTest, StreamsMoveTheirFile) {
  std::string file = folder / "moved.bin";
  FileWriter first(file, FileWriter::Mode::CreateAlways);
  FileWriter second = std::move(first);
  second.Write("data");
  // The moved-from writer no longer has a file, and using it must give an error instead of
  // reaching the file that `second` now holds.
  EXPECT_THROW(first.Write("x"), EOSError);  // NOLINT(bugprone-use-after-move)
  second.Close();
  FileReader reader(file);
  FileReader other = std::move(reader);
  char buffer[4];
  EXPECT_EQ(other.Read(buffer, 4), 4u);
}

}  // namespace
}  // namespace platform
