/*
 * Lets an installed hook veto file operations by throwing before they start. One process-wide
 * pointer names the innermost hook; each hook remembers the one it displaced and puts it back when
 * destroyed, so hooks must go in the reverse order of their creation. Only the innermost is
 * called, and it does not pass the call on to outer ones.
 */
#include "platform/FileFaultHook.h"

#include <errno.h>

#include <atomic>
#include <memory>

#include "platform/posix/FileFault.h"
#include "platform/posix/PosixError.h"

namespace platform {
namespace {

// Null while no hook is installed. The pointer does not own the hook. Release stores paired with
// acquire loads let other threads see the hook's members fully built.
std::atomic<const FileFaultHook*> gInstalledHook{nullptr};

}  // namespace

const char* FileOperationName(FileOperation operation) {
  switch (operation) {
    case FileOperation::CreateDirectory:
      return "CreateDirectory";
    case FileOperation::RemoveDirectory:
      return "RemoveDirectory";
    case FileOperation::Rename:
      return "Rename";
    case FileOperation::Delete:
      return "Delete";
    case FileOperation::Copy:
      return "Copy";
    case FileOperation::Create:
      return "Create";
    case FileOperation::Write:
      return "Write";
    case FileOperation::Append:
      return "Append";
    case FileOperation::SetAttributes:
      return "SetAttributes";
    case FileOperation::Link:
      return "Link";
    case FileOperation::SetLastWriteTime:
      return "SetLastWriteTime";
  }
  return "Unknown";
}

FileFaultHook::FileFaultHook(Callback callback)
    : FCallback(std::move(callback)), FPrevious(gInstalledHook.load(std::memory_order_acquire)) {
  gInstalledHook.store(this, std::memory_order_release);
}

FileFaultHook::~FileFaultHook() { gInstalledHook.store(FPrevious, std::memory_order_release); }

// The counter is shared by all copies of the returned callback and counts only operations of the
// chosen kind. With n = 2 the first one passes (0 + 1 is not 2), the second throws EIO, and later
// ones pass again.
FileFaultHook::Callback FileFaultHook::FailNth(FileOperation operation, int n) {
  auto count = std::make_shared<std::atomic<int>>(0);
  return [operation, n, count](FileOperation kind, const std::string& path,
                               const std::string& target) {
    if (kind != operation || count->fetch_add(1) + 1 != n) return;
    if (target.empty()) ThrowOSError(path, EIO);
    ThrowOSError(path, target, EIO);
  };
}

void CallFileFaultHook(FileOperation operation, const std::string& path,
                       const std::string& target) {
  const FileFaultHook* hook = gInstalledHook.load(std::memory_order_acquire);
  if (hook && hook->FCallback) hook->FCallback(operation, path, target);
}

}  // namespace platform
