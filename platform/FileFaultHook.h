#pragma once

#include <functional>
#include <string>

// Fault injection for the file layer: every mutating file operation passes the hook first.
namespace platform {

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
