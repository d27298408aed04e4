#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Clock.h"
#include "platform/Errors.h"

// Files and folders.
//
// Names inside the system are Windows-style: relative names use backslashes
// ("Sub\\File.DLL") and compare without regard to letter case. The operations
// below take native paths ('/'-separated, case-sensitive); ResolvePath is the
// boundary that turns a system name into the native path of the entry it means.
// The pure path helpers accept both '/' and '\\' as separators.
//
// Every failure of an operation throws EOSError with the OS's text and the
// path(s) involved. All functions may be called from any thread; relative
// paths depend on the process-wide current folder (SetCurrentDir), and the
// fault hook (FileFaultHook) has its own rule.
namespace platform {

// ---------------------------------------------------------------- path names

// Turns every backslash into '/'. Nothing else changes.
std::string ToNativePath(const std::string& path);

// The native path of the entry a system name means: separators as ToNativePath,
// then every component matched against the existing entries of its folder
// without regard to letter case. An entry spelled exactly as given wins; among
// several entries that differ from the given name only in case, the first in
// byte order wins. Components with no existing entry (and everything below
// them) keep the spelling given, so new files are created as named. "." and
// ".." stay as they are; doubled separators collapse. Never throws: a folder
// that cannot be read counts as having no match. While a FolderNameCache
// (FolderNameCache.h) lives, a folder is searched in the listing it keeps, with
// the same answers.
std::string ResolvePath(const std::string& path);
// Also tells whether the path resolved names an entry (of any kind, a link
// not followed), as found on the way.
std::string ResolvePath(const std::string& path, bool& exists);

// ResolvePath for many names of one tree, reading each folder at most once:
// a component with no entry of its own spelling is looked up in a listing of
// its folder taken the first time that folder needed one. Meant for one pass
// over a tree whose entries only its user changes meanwhile: an entry spelled
// exactly as given always wins, so names the user creates are found, and a
// name the user moved away after the listing resolves to its old spelling
// (the spelling a replacement keeps); an entry someone else creates later
// under another letter case is not seen. Owned by that user; one thread at a
// time.
class PathResolver {
 public:
  std::string Resolve(const std::string& path);
  // Also tells whether the path names an entry (of any kind), as far as this
  // resolver has seen: a folder it has read is taken to stay, and an entry
  // found in a listing to exist.
  std::string Resolve(const std::string& path, bool& exists);
  // Resolve for a name that nobody has created since this resolver read its
  // folder: once the folder has been read, the name is looked up in that
  // listing alone, without asking the file system again.
  std::string ResolveUnchanged(const std::string& path, bool& exists);

 private:
  // Per folder as resolved: folded name -> the entry's spelling (the first in
  // byte order among names that fold alike).
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> FListings;
};

// True when the two names differ at most in letter case.
bool SameFileName(std::string_view a, std::string_view b);

// The part after the last separator ("c.txt" of "/a/b/c.txt").
std::string ExtractFileName(const std::string& path);

// The part up to and including the last separator ("/a/b/"); empty when the
// path has no separator.
std::string ExtractFilePath(const std::string& path);

// ExtractFilePath without the trailing separator, except for the root "/".
std::string ExtractFileDir(const std::string& path);

// The extension of the file name including its dot (".txt"); empty when the
// name has no dot.
std::string ExtractFileExt(const std::string& path);

// The path with the extension of its file name replaced by `extension` (which
// includes its dot, or is empty to remove it); appended when there is none.
std::string ChangeFileExt(const std::string& path, const std::string& extension);

// The path ending in a separator: '/' is appended unless it already ends in '/'
// or '\\'. An empty path stays empty (it means the current folder), so that
// joining an empty folder never yields a name under the root.
std::string IncludeTrailingPathDelimiter(const std::string& path);

// The path without one trailing separator; the root "/" stays.
std::string ExcludeTrailingPathDelimiter(const std::string& path);

// `name` under `folder`; a rooted name ('/' or '\\' first) stands alone.
std::string JoinPath(const std::string& folder, const std::string& name);

// The absolute, normalised native form of a path: relative paths are taken
// from the current folder, backslashes become '/', "." and doubled separators
// drop out and ".." removes the component before it (never above the root).
// A trailing separator is kept. No entry needs to exist; symbolic links are
// not followed. An empty path stays empty.
std::string ExpandFileName(const std::string& path);

// The current folder of the process.
std::string GetCurrentDir();

// Makes `path` the current folder of the process (a process-wide change).
void SetCurrentDir(const std::string& path);

// The absolute path of an existing entry with every symbolic link, "." and
// ".." resolved: one name for each folder however it is reached.
std::string RealPath(const std::string& path);

// ------------------------------------------------------------------- queries

// Attribute flags with the values of the Windows attributes. Only read-only,
// directory and archive mean something here: read-only is "nobody may write",
// archive is reported for every file that is not a folder. Hidden and system
// are accepted by SetFileAttributes and ignored.
enum FileAttributeFlags : uint32_t {
  kAttributeReadOnly = 0x01,
  kAttributeHidden = 0x02,
  kAttributeSystem = 0x04,
  kAttributeDirectory = 0x10,
  kAttributeArchive = 0x20,
};

// What tells one version of a file from another without reading it: the
// file's identity and its change times to the nanosecond. A write changes the
// status-change time even when it keeps the size and puts the modification
// time back; only the kernel sets it. Zero everywhere when unknown.
struct FileChangeMarks {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modifyTime = 0;  // nanoseconds since the Unix epoch (UTC)
  int64_t changeTime = 0;  // the same, of the last status change
  bool operator==(const FileChangeMarks&) const = default;
};

// One entry of a folder.
struct DirectoryEntry {
  std::string name;  // without folder
  bool isDirectory = false;
  int64_t size = 0;
  TDateTime lastWriteTime = 0;  // local time, to the millisecond
  FileChangeMarks marks;        // from the same look-up as the fields above
  int64_t linkCount = 1;        // names the file has (hard links), 1 where unknown
};

// True when the path names an existing entry that is not a folder (symbolic
// links are followed).
bool FileExists(const std::string& path);

// True when the path names an existing folder.
bool DirectoryExists(const std::string& path);

// The entry a path names (links followed), or nothing when there is none.
std::optional<DirectoryEntry> FindFile(const std::string& path);

// The size in bytes.
int64_t FileSize(const std::string& path);

// The attribute flags (FileAttributeFlags) of an existing entry.
uint32_t GetFileAttributes(const std::string& path);

// Sets the attributes of the entry itself, never of what a link points to: a symbolic link
// fails (EOSError, ELOOP). With kAttributeReadOnly every write bit is cleared;
// without it the owner's write bit is set (the other bits stay). So
// `SetFileAttributes(path, kAttributeArchive)` makes a file writable again.
void SetFileAttributes(const std::string& path, uint32_t attributes);

// The permission bits (0777) of the entry itself: a symbolic link is not
// followed (its own bits mean nothing, so callers refuse links first).
uint32_t GetFileMode(const std::string& path);

// Gives the entry exactly the permission bits `mode` (0777), never those of
// what a symbolic link points to (EOSError, ELOOP). Passes the fault hook as
// FileOperation::SetAttributes.
void SetFileMode(const std::string& path, uint32_t mode);

// The process's file mode creation mask (umask), as read once at the first
// call: the bits a new file of this process does not get.
uint32_t FileCreationMask();

// Whether the entry has names besides this one (hard links): a change of its
// mode or content then reaches them too. False for a missing entry.
bool HasOtherNames(const std::string& path);

// The last-write time in local time, to the millisecond (rounded down).
TDateTime GetLastWriteTime(const std::string& path);

// Sets the last-write time (local time, to the millisecond); the access time
// stays. GetLastWriteTime afterwards returns exactly `time` when `time` came
// from GetLastWriteTime or names a whole millisecond.
void SetLastWriteTime(const std::string& path, TDateTime time);

// The entries of a folder without "." and "..", hidden ones included, sorted by
// name (byte order). Symbolic links are described by what they point to; an
// entry that vanishes while the folder is read is left out.
std::vector<DirectoryEntry> ListDirectory(const std::string& path);

// ------------------------------------------------------------------- changes

// Creates the folder and every missing parent. Existing folders are fine. A
// failure (a name too long for the system, say) removes the folders this call
// made before it throws.
void CreateDirectories(const std::string& path);

// Removes an empty folder.
void RemoveDirectory(const std::string& path);

// Makes `path` a folder of this user alone: created with mode 0700 when
// missing (missing parents too, with the same mode); an existing folder of
// this user loses its group and other bits. Fails (EOSError) when the name is
// taken by something else than a folder of this user, a symbolic link
// included. Passes the fault hook as FileOperation::CreateDirectory.
void CreatePrivateDirectory(const std::string& path);

// Appends bytes to a file, creating it when missing; never truncates.
void AppendToFile(const std::string& path, const std::string& bytes);

// Renames a file or folder; FAILS (EOSError, EEXIST) when `to` exists, whatever
// it is. Where the file system cannot refuse atomically, a hard link followed
// by removing `from` (or, for folders, a check before the rename) stands in.
void RenameNoReplace(const std::string& from, const std::string& to);

// Whether an error of the operations above means that a path (or a folder on
// it) does not exist.
bool IsNotFoundError(const EOSError& error);

// Link safety for a folder whose content others may have planted links in. Throws EOSError
// naming `path` when `path` does not lie beneath `folder` (EXDEV), or when it or any folder
// between `folder` and it is a symbolic link (ELOOP, see IsLinkError). `folder` itself may be
// reached through links. Resolved with openat2 (RESOLVE_BENEATH, no links) where the kernel
// has it, else one component at a time without following links. Missing entries are fine:
// nothing beneath them can be a link.
void RequireNoLinkBeneath(const std::string& folder, const std::string& path);
// True when the path's last component is a symbolic link (whatever it points to, if anything).
bool IsSymbolicLink(const std::string& path);

// RequireNoLinkBeneath for the folders of many paths beneath one folder during one pass over
// it, looking at each folder once. Meant, like PathResolver, for a tree whose entries only
// its user changes meanwhile: a folder found to exist with no link on the way to it stays so.
// The last component of each path is not looked at; the caller checks it, or refuses a link
// there by the operation itself (lstat, O_NOFOLLOW, exclusive creation). Owned by that user;
// one thread at a time.
class LinkFreeFolders {
 public:
  explicit LinkFreeFolders(std::string folder);
  // Throws as RequireNoLinkBeneath(folder, ExtractFileDir(path)) would, naming `path`, unless
  // that folder is `folder` itself or was found free of links before. A folder that does not
  // exist (yet) is fine and is looked at again next time.
  void RequireNoLinkAbove(const std::string& path);

 private:
  std::string FFolder;                    // expanded, no trailing separator
  std::unordered_set<std::string> FFree;  // folders as given (ExtractFileDir of a path)
};

// Whether an error of RequireNoLinkBeneath (or of an operation that refuses links) means a
// symbolic link stood in the way.
bool IsLinkError(const EOSError& error);

// Deletes a file (not a folder). The file's attributes do not matter.
void DeleteFile(const std::string& path);

// Copies a file with its content, permission bits and last-write time. With
// `failIfExists` an existing `to` makes it fail (EEXIST); otherwise `to` is
// overwritten. Copying a file onto itself fails (EINVAL) and leaves it intact.
// A copy that fails half-way removes the partial target.
void CopyFile(const std::string& from, const std::string& to, bool failIfExists);

// What CopyFile does about the target's way to the disk.
enum class CopyWriteBack {
  Lazy,   // whenever the system gets to it
  Start,  // started as soon as the bytes are in, without waiting for it: a later
          // flush (SyncFiles) then finds most of the work done
};
// Told, on the copying thread, how far a copy has come: the bytes copied so
// far and the source's size.
using CopyProgress = std::function<void(uint64_t copied, uint64_t size)>;
// With `progress`, a large file goes over in pieces of kCopyProgressPiece
// bytes, and `progress` is called after each (not for a smaller file). With
// `targetMode` the target gets exactly those permission bits (0777), from the
// moment it exists, instead of the source's.
void CopyFile(const std::string& from, const std::string& to, bool failIfExists,
              CopyWriteBack writeBack, const CopyProgress& progress = nullptr,
              std::optional<uint32_t> targetMode = std::nullopt);
constexpr uint64_t kCopyProgressPiece = uint64_t{32} << 20;

// The whole content of a file.
std::string ReadWholeFile(const std::string& path);

// Replaces the content of a file, creating it when missing.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// A file open for reading. Owned by the routine that opens it; one thread at a
// time. The file is closed by Close or the destructor.
class FileReader {
 public:
  explicit FileReader(const std::string& path);
  ~FileReader();
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads up to `size` bytes at the current position; fewer only at the end
  // of the file. Returns the number read, 0 at the end.
  size_t Read(void* buffer, size_t size);
  // Reads up to `size` bytes at the current position with one request to the
  // system: fewer may come before the end of the file, 0 only at the end.
  size_t ReadSome(void* buffer, size_t size);
  // The current size of the file.
  int64_t Size() const;
  int64_t Position() const;
  void Seek(int64_t position);
  void Close();
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  int FHandle = -1;
};

// A file open for writing. Owned by the routine that opens it; one thread at a
// time. Close reports a failed close; the destructor closes quietly.
class FileWriter {
 public:
  enum class Mode {
    CreateAlways,  // create, or empty an existing file
    CreateNew,     // create; fail (EEXIST) when any entry, a link included, has the name
    OpenExisting,  // keep the content; fail when missing
  };

  FileWriter(const std::string& path, Mode mode);
  ~FileWriter();
  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&& other) noexcept;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Writes all bytes at the current position.
  void Write(const void* data, size_t size);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  // Cuts or extends the file; the position does not move.
  void SetLength(int64_t length);
  int64_t Size() const;
  int64_t Position() const;
  void Seek(int64_t position);
  // Forces the written data to the disk.
  void Sync();
  // The open file's last-write time, as SetLastWriteTime would set it (and
  // passing the fault hook as it does); the file's last change when nothing is
  // written after it.
  void SetLastWriteTime(TDateTime time);
  // The open file's permission bits (mode & 0777), passing the fault hook as
  // SetFileMode does. Acts on the file opened, whatever its name now is.
  void SetMode(uint32_t mode);
  void Close();
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  int FHandle = -1;
};

// ---------------------------------------------------------- fault injection

// The mutating operations that pass the fault hook. `path` is the file acted
// on; `target` the second path of Rename and Copy (empty otherwise).
enum class FileOperation {
  CreateDirectory,  // CreateDirectories, once per call
  RemoveDirectory,
  Rename,  // RenameNoReplace
  Delete,  // DeleteFile
  Copy,    // CopyFile
  Create,  // FileWriter opened for writing
  Write,   // WriteWholeFile, FileWriter::Write and SetLength
  Append,  // AppendToFile (the run log)
  SetAttributes,
  SetLastWriteTime,
  Link,  // CreateHardLink (path: the existing file, target: the new name)
};

// The name of an operation kind, for messages ("Rename").
const char* FileOperationName(FileOperation operation);

// Installs a callback that every mutating file operation calls first, while the
// object lives; an exception it throws becomes the operation's failure and the
// operation does nothing. Tests use it to make, say, the third rename of a
// commit fail, whoever runs them. Hooks nest: the previous hook comes back when
// this one ends (so they must end in the reverse order of their start, as
// scoped objects do). Without a hook the cost is one atomic pointer load.
//
// Threads: install and remove a hook only while no other thread uses the file
// layer; the callback itself runs on the thread that performs the operation, so
// it must be safe for that (FailNth is).
class FileFaultHook {
 public:
  using Callback = std::function<void(FileOperation operation, const std::string& path,
                                      const std::string& target)>;

  explicit FileFaultHook(Callback callback);
  ~FileFaultHook();
  FileFaultHook(const FileFaultHook&) = delete;
  FileFaultHook& operator=(const FileFaultHook&) = delete;

  // A callback that makes the n-th operation (counting from 1) of the given
  // kind fail with EOSError (EIO), and lets every other one pass.
  static Callback FailNth(FileOperation operation, int n);

 private:
  Callback FCallback;
  const FileFaultHook* FPrevious;

  friend void CallFileFaultHook(FileOperation, const std::string&, const std::string&);
};

}  // namespace platform
