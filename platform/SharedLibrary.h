#pragma once

#include <memory>
#include <string>

// Shared libraries loaded at run time: the class libraries of the in-process class registry.
namespace platform {

// One load of a shared library file. Owned by whoever loaded it; the load ends when the object
// is destroyed (the module leaves the process when no other load of it remains). Any thread
// may call; one object is not synchronised beyond what the loader itself guarantees.
//
// Code and data of the library (objects, functions, strings it returned) must not be used
// after the object that loaded it is gone.
class SharedLibrary {
 public:
  // Loads the file at `path` and resolves all its symbols at once. The path is made absolute
  // first (from the current folder), so the file named is the one loaded: no library search
  // path is ever consulted, whatever the file name or extension. Loading a file that is
  // already loaded adds a load of the same module; a copy of a library under another name is
  // a module of its own. Throws EOSError with the loader's text when the file is missing, is
  // not a library for this machine, or its dependencies cannot be resolved.
  static std::unique_ptr<SharedLibrary> Load(const std::string& path);

  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The absolute path that was loaded.
  const std::string& Path() const { return FPath; }

  // The address of the exported symbol `name`. Throws EOSError with the loader's text when
  // the library does not export it.
  void* Symbol(const std::string& name) const;

  // The same, null when the symbol is not exported.
  void* FindSymbol(const std::string& name) const;

 private:
  SharedLibrary(std::string path, void* handle);

  std::string FPath;
  void* FHandle;
};

}  // namespace platform
