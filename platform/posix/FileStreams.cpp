/*
 * Reads and writes files through owned descriptors, with helpers for whole files at the end.
 * FileReader and FileWriter hold a path, used for error messages, and a handle that is -1 once
 * closed or moved from; operations on such an object throw EBADF, except Close, which does
 * nothing. The destructors close silently, so a caller who must learn of a failed close calls
 * Close first. Each change made through a FileWriter, apart from Sync, asks CheckFileFault first.
 */
#include "platform/FileStreams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/Clock.h"
#include "platform/posix/FileDescriptors.h"
#include "platform/posix/FileFault.h"
#include "platform/posix/PosixError.h"
#include "platform/posix/WriteTimes.h"

namespace platform {
namespace {

void RequireOpen(int fd, const std::string& path) {
  if (fd < 0) ThrowOSError(path, EBADF);
}

int64_t SizeOf(int fd, const std::string& path) {
  RequireOpen(fd, path);
  struct stat info {};
  if (fstat(fd, &info) != 0) ThrowOSError(path, errno);
  return static_cast<int64_t>(info.st_size);
}

int64_t PositionOf(int fd, const std::string& path) {
  RequireOpen(fd, path);
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) ThrowOSError(path, errno);
  return static_cast<int64_t>(position);
}

// A position past the end is accepted; the file grows only when something is written there.
void SeekTo(int fd, int64_t position, const std::string& path) {
  RequireOpen(fd, path);
  if (lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) ThrowOSError(path, errno);
}

// The handle is taken by reference and set to -1 before anything is thrown, so the destructor
// cannot close the same number again after it has been given to another file.
void CloseReporting(int& fd, const std::string& path) {
  if (fd < 0) return;
  int result = close(fd);
  fd = -1;
  // After a failed close the descriptor is gone on Linux, EINTR included.
  if (result != 0) ThrowOSError(path, errno);
}

}  // namespace

// ---------------------------------------------------------------- FileReader

FileReader::FileReader(const std::string& path) : FPath(path) {
  FHandle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Throwing here skips the destructor, which is right: there is no descriptor to close.
  if (FHandle < 0) ThrowOSError(path, errno);
}

FileReader::~FileReader() {
  if (FHandle >= 0) close(FHandle);
}

FileReader::FileReader(FileReader&& other) noexcept
    : FPath(std::move(other.FPath)), FHandle(std::exchange(other.FHandle, -1)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  // Without this test a move onto itself would close the very descriptor it is meant to keep.
  if (this != &other) {
    if (FHandle >= 0) close(FHandle);
    FPath = std::move(other.FPath);
    FHandle = std::exchange(other.FHandle, -1);
  }
  return *this;
}

// Returns after the first successful read, which may bring fewer bytes than asked for, as from a
// pipe. For a nonzero size, 0 means the end.
size_t FileReader::ReadSome(void* buffer, size_t size) {
  RequireOpen(FHandle, FPath);
  for (;;) {
    ssize_t n = read(FHandle, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) ThrowOSError(FPath, errno);
  }
}

// Keeps reading until the buffer is full or the file ends, so a short count means the end was
// reached. For 500 bytes left and a buffer of 300, successive calls return 300, 200 and 0.
size_t FileReader::Read(void* buffer, size_t size) {
  RequireOpen(FHandle, FPath);
  size_t total = 0;
  while (total < size) {
    ssize_t n = read(FHandle, static_cast<char*>(buffer) + total, size - total);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowOSError(FPath, errno);
    }
    total += static_cast<size_t>(n);
  }
  return total;
}

int64_t FileReader::Size() const { return SizeOf(FHandle, FPath); }
int64_t FileReader::Position() const { return PositionOf(FHandle, FPath); }
void FileReader::Seek(int64_t position) { SeekTo(FHandle, position, FPath); }
void FileReader::Close() { CloseReporting(FHandle, FPath); }

// ---------------------------------------------------------------- FileWriter

FileWriter::FileWriter(const std::string& path, Mode mode) : FPath(path) {
  // Asked before open, because CreateAlways empties an existing file as it opens it.
  CheckFileFault(FileOperation::Create, path);
  int flags = O_WRONLY | O_CLOEXEC;
  switch (mode) {
    case Mode::CreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
    case Mode::CreateNew:
      // Fails if the name exists in any form, a dangling link included.
      flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    // Nothing is created or cut off: old bytes beyond those written stay until SetLength removes
    // them.
    case Mode::OpenExisting:
      break;
  }
  FHandle = open(path.c_str(), flags, 0666);
  if (FHandle < 0) ThrowOSError(path, errno);
}

FileWriter::~FileWriter() {
  if (FHandle >= 0) close(FHandle);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : FPath(std::move(other.FPath)), FHandle(std::exchange(other.FHandle, -1)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (FHandle >= 0) close(FHandle);
    FPath = std::move(other.FPath);
    FHandle = std::exchange(other.FHandle, -1);
  }
  return *this;
}

// Writes at the current position and resumes after partial writes. A failure can leave the first
// part of the data in the file. The hook is asked once for each call, however many system calls
// follow.
void FileWriter::Write(const void* data, size_t size) {
  RequireOpen(FHandle, FPath);
  CheckFileFault(FileOperation::Write, FPath);
  size_t written = 0;
  while (written < size) {
    ssize_t n = write(FHandle, static_cast<const char*>(data) + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowOSError(FPath, errno);
    }
    written += static_cast<size_t>(n);
  }
}

// Shortening drops the tail, lengthening fills with zeros. The position does not move, so it can
// lie past the new end.
void FileWriter::SetLength(int64_t length) {
  RequireOpen(FHandle, FPath);
  CheckFileFault(FileOperation::Write, FPath);
  if (ftruncate(FHandle, static_cast<off_t>(length)) != 0) ThrowOSError(FPath, errno);
}

int64_t FileWriter::Size() const { return SizeOf(FHandle, FPath); }
int64_t FileWriter::Position() const { return PositionOf(FHandle, FPath); }
void FileWriter::Seek(int64_t position) { SeekTo(FHandle, position, FPath); }

void FileWriter::Sync() {
  RequireOpen(FHandle, FPath);
  // fdatasync flushes the content and what is needed to read it back, such as the length, but not
  // necessarily the times.
  if (fdatasync(FHandle) != 0) ThrowOSError(FPath, errno);
}

// A later write sets the time anew, so this belongs after the last one.
void FileWriter::SetLastWriteTime(TDateTime time) {
  RequireOpen(FHandle, FPath);
  CheckFileFault(FileOperation::SetLastWriteTime, FPath);
  const auto times = LastWriteTimes(time);
  if (futimens(FHandle, times.data()) != 0) ThrowOSError(FPath, errno);
}

void FileWriter::SetMode(uint32_t mode) {
  RequireOpen(FHandle, FPath);
  CheckFileFault(FileOperation::SetAttributes, FPath);
  // fchmod ignores the process's umask, so the file gets exactly these bits, unlike the mode given
  // to open.
  if (fchmod(FHandle, static_cast<mode_t>(mode & 0777)) != 0) ThrowOSError(FPath, errno);
}

void FileWriter::Close() { CloseReporting(FHandle, FPath); }

std::string ReadWholeFile(const std::string& path) {
  FileReader reader(path);
  std::string content;
  // The size only saves reallocations. The loop reads to the real end, so a file that grows
  // meanwhile, or one that reports 0 bytes but has content, is still read.
  int64_t size = reader.Size();
  if (size > 0) content.reserve(static_cast<size_t>(size));
  char buffer[65536];
  while (size_t n = reader.Read(buffer, sizeof buffer)) content.append(buffer, n);
  return content;
}

// The old content is gone as soon as the file is open, so a failed write leaves a partial file.
// WriteFileAtomically keeps the old file in that case.
void WriteWholeFile(const std::string& path, std::string_view bytes) {
  CheckFileFault(FileOperation::Write, path);
  fileio::ScopedFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Get() < 0) ThrowOSError(path, errno);
  fileio::WriteAll(fd.Get(), bytes.data(), bytes.size(), path);
  if (fd.Close() != 0) ThrowOSError(path, errno);
}

}  // namespace platform
