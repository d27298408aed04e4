#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Clock.h"

// Reading and writing the content of files, whole or through an open handle. Writes pass the
// fault hook (FileFaultHook.h). Every failure of an operation throws EOSError with the OS's text
// and the path(s) involved.
namespace platform {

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

}  // namespace platform
