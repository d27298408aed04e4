#pragma once

#include <memory>
#include <string>

// Named mutexes shared between the processes of one user: the single-instance
// lock of the updater and the instance probe of the client.
//
// A mutex is a lock on a file named after it in RuntimeFolder(). The kernel
// drops the lock when the owning process ends, however it ends, and the lock
// is not passed on to programs the owner starts. Names compare exactly (letter
// case matters).
namespace platform {

// An owned named mutex. Owned by whoever acquired it (usually for the life of
// the process); released when destroyed. One thread at a time.
class NamedMutex {
 public:
  // Takes the mutex. Returns null when it is held elsewhere: by another
  // process, or by another NamedMutex object of this process. Throws EOSError
  // when the lock file cannot be created or locked for another reason.
  static std::unique_ptr<NamedMutex> TryAcquire(const std::string& name);

  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  const std::string& Name() const { return FName; }

 private:
  NamedMutex(std::string name, int handle);

  std::string FName;
  int FHandle;
};

// True when someone (this process included) holds the mutex. Probes without
// taking the lock, so a process acquiring the mutex at the same moment is not
// disturbed. Never throws: a lock file that cannot be read counts as free.
bool NamedMutexExists(const std::string& name);

// The lock file behind a name: RuntimeFolder() + "/" + the name with every
// byte outside [A-Za-z0-9._-] written as %XX, + ".mutex". Overlong names are
// shortened and completed with a hash, so that any name gives a valid file
// name.
std::string NamedMutexFile(const std::string& name);

}  // namespace platform
