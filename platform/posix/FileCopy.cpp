#include "platform/FileCopy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/FileDescriptors.h"
#include "platform/posix/FileFault.h"
#include "platform/posix/PosixError.h"

namespace platform {

using namespace fileio;

namespace {

// Copies the rest of `in` to `out`: in the kernel where it can, else through
// a buffer. `size` is the length `in` had when opened: the kernel copy ends
// there without a last call that finds nothing more (a file that claims to be
// empty is still read until it ends, as some special files do).
void CopyContent(int in, int out, int64_t size, const std::string& from, const std::string& to,
                 const CopyProgress& progress, uint64_t progressPiece) {
  // Pieces only where someone is told about them: each is one more call.
  const bool inPieces = progress && size > static_cast<int64_t>(progressPiece);
  const size_t piece = inPieces ? static_cast<size_t>(progressPiece) : size_t{1} << 30;
  auto tell = [&](int64_t copied) {
    if (inPieces) progress(static_cast<uint64_t>(copied), static_cast<uint64_t>(size));
  };
  bool kernelCopy = true;
  int64_t copied = 0;
  while (kernelCopy) {
    if (size > 0 && copied >= size) return;
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, piece, 0);
    if (n == 0) return;
    if (n > 0) {
      copied += n;
      tell(copied);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
        errno != EBADF) {
      ThrowOSError(from, to, errno);
    }
    kernelCopy = false;
  }
  std::vector<char> buffer(1 << 20);
  int64_t told = copied;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowOSError(from, errno);
    }
    WriteAll(out, buffer.data(), static_cast<size_t>(n), to);
    copied += n;
    if (copied - told >= static_cast<int64_t>(progressPiece)) {
      tell(copied);
      told = copied;
    }
  }
}

}  // namespace

void CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
  CopyFile(from, to, failIfExists, CopyWriteBack::Lazy);
}

void CopyFile(const std::string& from, const std::string& to, bool failIfExists,
              CopyWriteBack writeBack, const CopyProgress& progress,
              std::optional<uint32_t> targetMode, uint64_t progressPiece) {
  CheckFileFault(FileOperation::Copy, from, to);
  ScopedFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) ThrowOSError(from, errno);
  struct stat source {};
  if (fstat(in.Get(), &source) != 0) ThrowOSError(from, errno);
  if (S_ISDIR(source.st_mode)) ThrowOSError(from, EISDIR);

  // A target created here is new and empty: it can be neither the source nor
  // in need of truncation.
  const mode_t mode = targetMode ? static_cast<mode_t>(*targetMode & 0777) : source.st_mode & 0777;
  ScopedFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  // A new file has the source's mode unless the umask took bits away.
  const bool modeSet = out.Get() >= 0 && (mode & ~ProcessUmask()) == mode;
  off_t oldSize = 0;
  if (out.Get() < 0) {
    if (errno != EEXIST || failIfExists) ThrowOSError(to, errno);
    // An existing target is opened without truncation first, so that copying
    // a file onto itself is detected before its content is lost.
    out.Reset(open(to.c_str(), O_WRONLY | O_CLOEXEC));
    if (out.Get() < 0) ThrowOSError(to, errno);
    struct stat target {};
    if (fstat(out.Get(), &target) != 0) ThrowOSError(to, errno);
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
      ThrowOSError(from, to, EINVAL);
    }
    oldSize = target.st_size;
  }
  try {
    if (oldSize != 0 && ftruncate(out.Get(), 0) != 0) ThrowOSError(to, errno);
    CopyContent(in.Get(), out.Get(), static_cast<int64_t>(source.st_size), from, to, progress,
                progressPiece);
    if (!modeSet && fchmod(out.Get(), mode) != 0) ThrowOSError(to, errno);
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = source.st_mtim;
    if (futimens(out.Get(), times) != 0) ThrowOSError(to, errno);
    // Only a hint: whether and when the data reach the disk is the business
    // of the flush that follows, which reports any failure.
    if (writeBack == CopyWriteBack::Start && source.st_size > 0) {
      sync_file_range(out.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (out.Close() != 0) ThrowOSError(to, errno);
  } catch (...) {
    unlink(to.c_str());
    throw;
  }
}

}  // namespace platform
