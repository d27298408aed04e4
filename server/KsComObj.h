#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "jobs/NServerResult.h"
#include "platform/Errors.h"
#include "server/ComAbi.h"

namespace platform {
class SharedLibrary;
}

// A failure of the component object model: a class that is not registered, a class factory
// that refuses, a failed interface call. Carries the result code of the failure.
class EOleError : public Exception, public IComponentResultCode {
 public:
  explicit EOleError(std::string message, HRESULT errorCode = E_FAIL)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  const char* ClassName() const override { return "EOleError"; }
  HRESULT ErrorCode() const { return FErrorCode; }
  // The component's result code, for the result text of a failed job.
  int32_t ResultCode() const override { return FErrorCode; }

 private:
  HRESULT FErrorCode;
};

// A readable text for a result code: the meaning of the codes of ComAbi.h, else
// "OLE error XXXXXXXX" with the code in hex.
std::string OleErrorText(HRESULT result);

// Throws EOleError(OleErrorText(result), result) when `result` is a failure.
void OleCheck(HRESULT result);

// Makes the classes of library files creatable without any system registration.
//
// Registering a file reads its description (KsGetTypeLibInfo) and enters, for each class,
// library name + "." + class name, upper-cased (ASCII letters), -> class identifier, and
// class identifier -> the file's absolute path. A later registration of the same name or
// identifier replaces the earlier entry. Objects are created through the library's exported
// DllGetClassObject; a library is loaded on the first creation from it and stays loaded until
// UnloadLibrary or the end of the registry.
//
// The process has one registry (Process()); tests may make their own. Every operation may be
// called from any thread: one mutex guards the dictionaries and the loaded libraries, and it
// is not held while library code creates an object. Library code must not call back into the
// registry while it is being loaded.
class ComClassRegistry {
 public:
  ComClassRegistry();
  // Unloads every library this registry loaded.
  // REQUIRES: no object created from them is still referenced.
  ~ComClassRegistry();
  ComClassRegistry(const ComClassRegistry&) = delete;
  ComClassRegistry& operator=(const ComClassRegistry&) = delete;

  // The process-wide registry. It is never destroyed, so objects and libraries outlive every
  // static destructor.
  static ComClassRegistry& Process();

  // Registers the classes of the library file `fileName` (any file name). Throws EOSError
  // with the loader's text when the file cannot be loaded or does not export
  // KsGetTypeLibInfo, and EOleError (TYPE_E_CANTLOADLIBRARY) when its description is not
  // readable; nothing is registered then. The library is loaded only while it is read,
  // unless it was already loaded for its objects.
  void RegisterLibrary(const std::string& fileName);

  // The absolute path of the library registered for `classId`; empty when there is none.
  std::string GetClassLibrary(const GUID& classId) const;

  // The class identifier registered under `name` (library.class, any letter case of the
  // ASCII letters), or nullopt.
  std::optional<GUID> FindClassID(const std::string& name) const;

  // A new instance of the class, under IUnknown, from its registered library (loaded now if
  // it is not yet). Failures on that path are EOSError (library or export missing) or
  // EOleError ("Не найдена подходящая class factory. Возможно, класс неправильно
  // зарегистрирован" when DllGetClassObject refuses; the code of a failed CreateInstance),
  // their message extended with "\r\rОшибка при создании COM-объекта:\rБиблиотека: <path>
  // \rКласс: {<class id>}". A class with no registered library is looked up in the machine's
  // registrations (below); without one there either it fails with EOleError
  // (CLASS_E_CLASSNOTAVAILABLE) "Класс {<class id>} не зарегистрирован.".
  ComPtr<IUnknown> CreateLibObject(const GUID& classId);

  // CreateLibObject of the class registered under `name`; a name not registered fails with
  // EOleError (CLASS_E_CLASSNOTAVAILABLE) "Класс <name> не зарегистрирован.".
  ComPtr<IUnknown> CreateLibObjectByName(const std::string& name);

  // The system's registration, looked up when a name or a class has no library registered
  // here: the machine settings store (HKLM), which an installer or ksreg writes in the
  // Windows layout,
  //   Software\Classes\<Library.Class>\CLSID                  (default) "{class id}"
  //   Software\Classes\CLSID\{class id}\InprocServer32         (default) absolute path
  // The library it names is registered here (RegisterLibrary) before the object is made.
  // No folder is searched for libraries.

  // True while the library at `fileName` is loaded for its objects.
  bool IsLibraryLoaded(const std::string& fileName) const;

  // Unloads the library at `fileName` once, if it is loaded; returns whether it was. Its
  // classes stay registered, and a later creation loads it again.
  // REQUIRES: no object created from it is still referenced.
  bool UnloadLibrary(const std::string& fileName);

 private:
  struct LoadedLibrary;

  // Registers the library the machine store names for `classId`; true when the class is
  // registered afterwards. A library that cannot be read throws as RegisterLibrary does.
  bool RegisterFromMachine(const GUID& classId);

  mutable std::mutex FLock;
  std::map<std::string, GUID> FClassIDs;        // upper-cased "LIBRARY.CLASS" -> class id
  std::map<GUID, std::string> FClassLibraries;  // class id -> absolute library path
  std::map<std::string, std::unique_ptr<LoadedLibrary>> FLoaded;  // by absolute path
};

// The operations of the process-wide registry (ComClassRegistry::Process()).
void RegisterLibrary(const std::string& fileName);
std::string GetClassLibrary(const GUID& classId);
ComPtr<IUnknown> CreateLibObject(const GUID& classId);
ComPtr<IUnknown> CreateLibObjectByName(const std::string& name);
bool UnloadLibrary(const std::string& fileName);

// Called with a library file's absolute path before any registry reads or loads it; throws
// to refuse the file. The program installs it once at start, before other threads run
// (the check of the signed release); without one every library may load.
using TLibraryLoadCheck = std::function<void(const std::string& path)>;
void SetLibraryLoadCheck(TLibraryLoadCheck check);
