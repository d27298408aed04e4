#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

#include "platform/Errors.h"
#include "platform/FilePaths.h"

namespace platform {

namespace {

// The loader's text for the last failure of this thread (dlerror is per thread).
std::string LoaderError(const std::string& fallback) {
  const char* text = dlerror();
  return text ? text : fallback;
}

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::Load(const std::string& path) {
  // A name without a slash would make the loader search its library path.
  std::string absolute = ExpandFileName(path.empty() ? std::string("./") : path);
  dlerror();
  void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::string text = LoaderError(absolute + ": cannot load library");
    // The loader gives text only; the error number says whether the file was there at all.
    struct stat info;
    int error = stat(absolute.c_str(), &info) == 0 ? ENOEXEC : errno;
    throw EOSError(text, error);
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(std::move(absolute), handle));
}

SharedLibrary::SharedLibrary(std::string path, void* handle)
    : FPath(std::move(path)), FHandle(handle) {}

SharedLibrary::~SharedLibrary() { dlclose(FHandle); }

void* SharedLibrary::FindSymbol(const std::string& name) const {
  return dlsym(FHandle, name.c_str());
}

void* SharedLibrary::Symbol(const std::string& name) const {
  dlerror();
  void* address = dlsym(FHandle, name.c_str());
  if (!address) {
    throw EOSError(LoaderError(FPath + ": undefined symbol: " + name), ENOENT);
  }
  return address;
}

}  // namespace platform
