/*
 * Creates COM-style objects from shared libraries without needing a system registration.
 * Registering a library copies its class list into two dictionaries, name to class identifier and
 * class identifier to path. Creation follows them in that order, falls back to the machine's
 * settings store for what is missing, loads the library on first use and asks its class factory
 * for the object. One mutex guards the dictionaries and the loaded libraries; it is not recursive,
 * so methods that call each other do so without holding it. The free functions at the end work on
 * the process-wide registry.
 */
#include "server/KsComObj.h"

#include <fmt/format.h>

#include <vector>

#include "common/TextUtils.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"
#include "platform/Registry.h"
#include "platform/SharedLibrary.h"

namespace {

constexpr char kRefusedFactory[] =
    "Не найдена подходящая class factory. Возможно, класс неправильно зарегистрирован";

// The machine-wide class registrations, in the layout a Windows installer writes:
//   Software\Classes\<Library.Class>\CLSID, default value "{class id}"
//   Software\Classes\CLSID\{class id}\InprocServer32, default value: the library's path
constexpr char kMachineClasses[] = "Software\\Classes\\";

std::string NotRegistered(const std::string& what) {
  return "Класс " + what + " не зарегистрирован.";
}

// The default value of a key of the machine's class registrations, as text; empty when the
// key, the value or the store itself is missing or unreadable.
std::string MachineClassesText(const std::string& key) {
  // Any Exception from the store becomes an empty text, so callers treat an unreadable
  // registration like an absent one.
  try {
    auto opened = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine,
                                              kMachineClasses + key, platform::kKeyRead, false);
    if (!opened) return {};
    std::optional<platform::RegValue> value = opened->ReadValue("");
    if (!value || (value->Kind != platform::RegValueKind::String &&
                   value->Kind != platform::RegValueKind::ExpandString)) {
      return {};
    }
    return Trim(platform::RegDataString(value->Data));
  } catch (const Exception&) {
    return {};
  }
}

// The class entries of one library description, checked and copied out of the library.
struct ClassEntry {
  std::string Key;  // upper-cased "LIBRARY.CLASS"
  GUID ClassID;
};

// Names and identifiers are copied because `info` points into the library, which the caller may
// unload right after. A library named "Calc" with a class "Adder" yields the key "CALC.ADDER". Any
// defect throws before the caller has changed its dictionaries.
std::vector<ClassEntry> ReadTypeLibInfo(const platform::SharedLibrary& library) {
  auto getInfo = reinterpret_cast<KsGetTypeLibInfoFunc>(library.Symbol(KsGetTypeLibInfoName));
  const KsTypeLibInfo* info = getInfo();
  auto unreadable = [&library](const std::string& reason) {
    return EOleError(library.Path() + ": the type library cannot be read (" + reason + ")",
                     TYPE_E_CANTLOADLIBRARY);
  };
  if (!info) throw unreadable("no description");
  // Checked before the other fields are read, since their layout is only known for the expected
  // version.
  if (info->Version != KsTypeLibInfoVersion) {
    throw unreadable(
        fmt::format("description version {}, expected {}", info->Version, KsTypeLibInfoVersion));
  }
  if (!info->Name) throw unreadable("no library name");
  if (info->ClassCount > 0 && !info->Classes) throw unreadable("no class list");
  std::vector<ClassEntry> entries;
  for (uint32_t i = 0; i < info->ClassCount; ++i) {
    const KsTypeLibClass& entry = info->Classes[i];
    // The message counts classes from 1, so index 0 is reported as class 1.
    if (!entry.Name) throw unreadable(fmt::format("class {} has no name", i + 1));
    entries.push_back({UpperCaseAscii(std::string(info->Name) + "." + entry.Name), entry.ClassID});
  }
  return entries;
}

// A function-local static exists from its first use, whatever the order in which static objects
// are initialised. Replacing the function is not synchronised with calls to it, hence the rule to
// install it before other threads start.
TLibraryLoadCheck& LibraryLoadCheck() {
  static TLibraryLoadCheck check;
  return check;
}

void RequireLoadAllowed(const std::string& path) {
  if (LibraryLoadCheck()) LibraryLoadCheck()(path);
}

}  // namespace

std::string OleErrorText(HRESULT result) {
  switch (result) {
    case S_OK:
      return "The operation completed successfully";
    case E_NOTIMPL:
      return "Not implemented";
    case E_NOINTERFACE:
      return "No such interface supported";
    case E_POINTER:
      return "Invalid pointer";
    case E_FAIL:
      return "Unspecified error";
    case E_UNEXPECTED:
      return "Catastrophic failure";
    case E_OUTOFMEMORY:
      return "Not enough memory to complete this operation";
    case E_INVALIDARG:
      return "The parameter is incorrect";
    case CLASS_E_NOAGGREGATION:
      return "Class does not support aggregation";
    case CLASS_E_CLASSNOTAVAILABLE:
      return "The class factory cannot supply the requested class";
    case REGDB_E_CLASSNOTREG:
      return "Class not registered";
    case TYPE_E_CANTLOADLIBRARY:
      return "Error loading type library";
    default:
      // The cast to unsigned makes a negative result print as its plain eight hex digits, for
      // example "OLE error 80020009".
      return fmt::format("OLE error {:08X}", static_cast<uint32_t>(result));
  }
}

void OleCheck(HRESULT result) {
  // Success codes other than S_OK pass without an exception.
  if (FAILED(result)) throw EOleError(OleErrorText(result), result);
}

// A library loaded for its objects, with its class-object entry point.
struct ComClassRegistry::LoadedLibrary {
  // Owns the library that GetClassObject points into; the function pointer is valid only as long
  // as this module stays loaded.
  std::unique_ptr<platform::SharedLibrary> Module;
  DllGetClassObjectFunc GetClassObject = nullptr;
};

// Constructor and destructor are defined here, where LoadedLibrary is complete; the header only
// declares it, and destroying the map of owned libraries needs the full type.
ComClassRegistry::ComClassRegistry() = default;
ComClassRegistry::~ComClassRegistry() = default;

ComClassRegistry& ComClassRegistry::Process() {
  static ComClassRegistry* registry = new ComClassRegistry;
  return *registry;
}

void ComClassRegistry::RegisterLibrary(const std::string& fileName) {
  std::string path = platform::ExpandFileName(fileName);
  RequireLoadAllowed(path);
  // A separate load while reading: a library already loaded for its objects only gains a
  // reference, and a new one leaves the process again when the reading is done.
  std::unique_ptr<platform::SharedLibrary> library = platform::SharedLibrary::Load(path);
  // Loading and reading happen before the lock is taken, so other threads are not held up and an
  // unreadable description leaves the dictionaries untouched.
  std::vector<ClassEntry> entries = ReadTypeLibInfo(*library);
  std::lock_guard lock(FLock);
  for (const ClassEntry& entry : entries) {
    FClassIDs[entry.Key] = entry.ClassID;
    // This path becomes the key in FLoaded when an object is created, while IsLibraryLoaded and
    // UnloadLibrary search with ExpandFileName's result, so the two spellings must agree.
    FClassLibraries[entry.ClassID] = library->Path();
  }
}

std::string ComClassRegistry::GetClassLibrary(const GUID& classId) const {
  std::lock_guard lock(FLock);
  auto found = FClassLibraries.find(classId);
  return found == FClassLibraries.end() ? std::string() : found->second;
}

std::optional<GUID> ComClassRegistry::FindClassID(const std::string& name) const {
  std::lock_guard lock(FLock);
  auto found = FClassIDs.find(UpperCaseAscii(name));
  if (found == FClassIDs.end()) return std::nullopt;
  return found->second;
}

// Call without holding FLock, because RegisterLibrary and GetClassLibrary both take it.
bool ComClassRegistry::RegisterFromMachine(const GUID& classId) {
  const std::string path =
      MachineClassesText("CLSID\\" + GUIDToString(classId) + "\\InprocServer32");
  // Only an absolute path: a relative one would be looked for from the working folder.
  if (path.empty() || path.front() != '/') return false;
  RegisterLibrary(path);
  // The library may load and register well and still not list this class, so success is judged by
  // looking the class up again.
  return !GetClassLibrary(classId).empty();
}

ComPtr<IUnknown> ComClassRegistry::CreateLibObject(const GUID& classId) {
  std::string path = GetClassLibrary(classId);
  if (path.empty() && RegisterFromMachine(classId)) path = GetClassLibrary(classId);
  if (path.empty()) {
    throw EOleError(NotRegistered(GUIDToString(classId)), CLASS_E_CLASSNOTAVAILABLE);
  }
  // Failures from here on gain the library path and class in their message. Errors thrown by the
  // machine lookup above lie outside this block and keep their text.
  try {
    DllGetClassObjectFunc getClassObject = nullptr;
    {
      // Held across the load, so two threads creating the first object load the library once. It
      // is released before any class factory code runs. A failed load adds no entry, and the next
      // creation tries again.
      std::lock_guard lock(FLock);
      auto found = FLoaded.find(path);
      if (found == FLoaded.end()) {
        RequireLoadAllowed(path);
        auto module = platform::SharedLibrary::Load(path);
        auto entry = reinterpret_cast<DllGetClassObjectFunc>(module->Symbol(DllGetClassObjectName));
        auto loaded = std::make_unique<LoadedLibrary>(LoadedLibrary{std::move(module), entry});
        found = FLoaded.emplace(path, std::move(loaded)).first;
      }
      getClassObject = found->second->GetClassObject;
    }
    void* raw = nullptr;
    // Success with a null pointer counts as a refusal too. The library's own result code is not
    // passed on; callers see CLASS_E_CLASSNOTAVAILABLE.
    if (FAILED(getClassObject(classId, IClassFactory::IID, &raw)) || !raw) {
      throw EOleError(kRefusedFactory, CLASS_E_CLASSNOTAVAILABLE);
    }
    auto factory = ComPtr<IClassFactory>::Attach(static_cast<IClassFactory*>(raw));
    // Cleared so that the null test below judges only what CreateInstance stored, not the leftover
    // factory pointer.
    raw = nullptr;
    HRESULT result = factory->CreateInstance(nullptr, IUnknown::IID, &raw);
    OleCheck(result);
    if (!raw) throw EOleError(OleErrorText(E_UNEXPECTED), E_UNEXPECTED);
    return ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(raw));
  } catch (Exception& error) {
    error.SetMessage(error.Message() + "\r\rОшибка при создании COM-объекта:\rБиблиотека: " + path +
                     "\rКласс: " + GUIDToString(classId));
    // Rethrows the same exception object, so its type and result code survive the longer message.
    throw;
  }
}

ComPtr<IUnknown> ComClassRegistry::CreateLibObjectByName(const std::string& name) {
  std::optional<GUID> classId = FindClassID(name);
  // The machine store is asked with the name as given, not upper-cased: "Calc.Adder" reads
  // Software\Classes\Calc.Adder\CLSID. Only the identifier comes from there; CreateLibObject then
  // finds the library.
  if (!classId) classId = ParseGUID(MachineClassesText(name + "\\CLSID"));
  if (!classId) throw EOleError(NotRegistered(name), CLASS_E_CLASSNOTAVAILABLE);
  return CreateLibObject(*classId);
}

bool ComClassRegistry::IsLibraryLoaded(const std::string& fileName) const {
  std::string path = platform::ExpandFileName(fileName);
  std::lock_guard lock(FLock);
  // The short load made by RegisterLibrary does not show here, as it never enters FLoaded.
  return FLoaded.count(path) > 0;
}

bool ComClassRegistry::UnloadLibrary(const std::string& fileName) {
  std::string path = platform::ExpandFileName(fileName);
  std::unique_ptr<LoadedLibrary> unloaded;  // ends after the lock is released
  std::lock_guard lock(FLock);
  auto found = FLoaded.find(path);
  if (found == FLoaded.end()) return false;
  // Moving the library out leaves the erase only an empty pointer to destroy. The library itself
  // closes after the lock is gone, so code it runs while unloading can call the registry without a
  // deadlock.
  unloaded = std::move(found->second);
  FLoaded.erase(found);
  return true;
}

void RegisterLibrary(const std::string& fileName) {
  ComClassRegistry::Process().RegisterLibrary(fileName);
}

// The check belongs to the process, not to one registry, so it also applies to separately made
// ComClassRegistry objects. An empty function removes it.
void SetLibraryLoadCheck(TLibraryLoadCheck check) { LibraryLoadCheck() = std::move(check); }

std::string GetClassLibrary(const GUID& classId) {
  return ComClassRegistry::Process().GetClassLibrary(classId);
}

ComPtr<IUnknown> CreateLibObject(const GUID& classId) {
  return ComClassRegistry::Process().CreateLibObject(classId);
}

ComPtr<IUnknown> CreateLibObjectByName(const std::string& name) {
  return ComClassRegistry::Process().CreateLibObjectByName(name);
}

bool UnloadLibrary(const std::string& fileName) {
  return ComClassRegistry::Process().UnloadLibrary(fileName);
}
