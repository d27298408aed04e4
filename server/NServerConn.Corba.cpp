/*
 * Carries a session's calls to the application server through COM-style objects created from a
 * client library. Connect loads the library, creates the ORB object, optionally gives it SSL
 * settings, then creates and activates one proxy after another; SetSessionID afterwards stamps the
 * session number on the proxies. Job calls take a counted copy of the engine reference under FLock
 * and use it after the lock is released, so Disconnect can empty the members while a call is still
 * running. Results pass through CheckLibraryCall, which turns failure codes into exceptions, and
 * byte replies pass through OutputText, which unpacks them.
 */
#include "server/NServerConn.Corba.h"

#include <fmt/format.h>

#include <utility>

#include "common/Compression.h"
#include "common/IniFile.h"
#include "common/TextUtils.h"
#include "jobs/NError.h"
#include "launch/StartupValues.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/KnownFolders.h"
#include "platform/NameResolution.h"
#include "server/ClientIniParams.h"
#include "server/KsComObj.h"

namespace {

constexpr char kSection[] = "CORBA";
constexpr char kLibraryName[] = "VuruZure.dll";
constexpr char kLocationPrefix[] = "corbaloc:iiop:1.2@";

constexpr char kNoLocations[] = "В ini-файле '{}' не найдены параметры соединения к серверу";
constexpr char kLibraryNotFound[] = "Необходимая библиотека \"{}\" не найдена!";
constexpr char kNoEngineEx[] = "Ошибка получения интерфейса ITransactEngineEx";
constexpr char kNotConnected[] = "Соединение CORBA не установлено";

// The folder set by SetServerLibraryFolder, kept in a function-local static so that it exists at
// first use whatever the order of static initialisation. There is no lock around the string. Empty
// means that the program folder is used.
std::string& LibraryFolder() {
  static std::string folder;
  return folder;
}

// The object under interface I, or EOleError (E_NOINTERFACE).
template <class I>
ComPtr<I> Require(const ComPtr<IUnknown>& object) {
  ComPtr<I> result = object.As<I>();
  if (!result) throw EOleError(OleErrorText(E_NOINTERFACE), E_NOINTERFACE);
  return result;
}

// Frees a library output buffer when it ends.
struct OutputBuffer {
  // Memory handed out by the library, so it goes back through VuruTaskMemFree and not delete or
  // free. Doing this in the destructor also covers the paths where CheckLibraryCall or the
  // unpacking throws.
  uint8_t* Data = nullptr;
  int32_t Length = 0;
  ~OutputBuffer() { VuruTaskMemFree(Data); }
};

// A library value as the session's data: arrays keep their shape.
TNServerData ToServerData(const VuruVariant& value) {
  // Converts recursively, so an array inside an array stays nested: [7, ["a", "b"]] gives two
  // items, the second an array of two. A scalar that is neither int32_t nor std::string leaves
  // Value as a default TNServerData has it.
  if (value.IsArray) {
    std::vector<TNServerData> items;
    items.reserve(value.Items.size());
    for (const VuruVariant& item : value.Items) items.push_back(ToServerData(item));
    return TNServerData::FromArray(std::move(items));
  }
  TNServerData data;
  if (const auto* number = std::get_if<int32_t>(&value.Value)) {
    data.Value = Variant(*number);
  } else if (const auto* text = std::get_if<std::string>(&value.Value)) {
    data.Value = Variant(*text);
  }
  return data;
}

}  // namespace

// Callers write the library call as the first argument, so it has already run when the description
// is read from `object` here. Success codes other than S_OK pass as well. A null object, one
// without IVuruErrorInfo or an empty description falls back to the system text for the code.
void CheckLibraryCall(HRESULT result, IUnknown* object) {
  if (SUCCEEDED(result)) return;
  std::string description;
  if (object) {
    ComPtr<IUnknown> holder(object);
    if (ComPtr<IVuruErrorInfo> info = holder.As<IVuruErrorInfo>()) {
      description = info->GetDescription();
    }
  }
  if (description.empty()) description = OleErrorText(result);
  // The library's own abort code is translated to E_ABORT here, so callers can recognise a lost
  // connection by that one value.
  if (result == E_ABORT_RESULT) throw ENError(description, E_ABORT);
  throw EOleError(description, result);
}

void SetServerLibraryFolder(const std::string& folder) { LibraryFolder() = folder; }

void LoadServerLibrary(ComClassRegistry& registry, const std::string& folder) {
  // Makes repeated calls harmless: once the ORB class has a library, later connects stop here and
  // `folder` is not looked at.
  if (!registry.GetClassLibrary(CLASS_ORB).empty()) return;
  // Only the program's own folder: a fixed development folder would be a path relative to
  // the working directory here.
  const std::string path = platform::ResolvePath(platform::JoinPath(folder, kLibraryName));
  if (!platform::FileExists(path)) throw ENError(fmt::format(kLibraryNotFound, kLibraryName), -1);
  registry.RegisterLibrary(path);
}

void LoadServerLibrary() {
  std::string folder = LibraryFolder();
  if (folder.empty()) folder = platform::ProgramFolder();
  LoadServerLibrary(ComClassRegistry::Process(), folder);
}

TCorbaIntf::TCorbaIntf(std::string sessionProviderLocation, std::string dataSetProviderLocation,
                       std::string transactEngineLocation)
    : FSessionProviderLocation(std::move(sessionProviderLocation)),
      FDataSetProviderLocation(std::move(dataSetProviderLocation)),
      FTransactEngineLocation(std::move(transactEngineLocation)) {}

TCorbaIntf::TCorbaIntf(const IniFile* settings) {
  auto read = [settings](const char* key) {
    return ReadConnectionSetting(settings, kSection, key);
  };
  FSessionProviderLocation = read("SessionProvider");
  FDataSetProviderLocation = read("DataSetProvider");
  FTransactEngineLocation = read("TransactEngine");
  // Has to follow the three reads above, because it fills only what they left empty: a location
  // given by its own key wins over one built from Server.
  InitLocations(read("Server"));
  if (FSessionProviderLocation.empty() || FDataSetProviderLocation.empty() ||
      FTransactEngineLocation.empty()) {
    const std::string fileName =
        settings ? settings->FileName() : StartupValues().ConnectionIniFile;
    throw ENError(fmt::format(kNoLocations, fileName), -1);
  }
  // Only the word TRUE, in any letter case, switches SSL on; a missing key or a value such as "1"
  // or "yes" leaves it off.
  FUseSSL = UpperCaseAscii(read("UseSSL")) == "TRUE";
  FSSLCertificateProviderName = read("SSLProvider");
}

TCorbaIntf::~TCorbaIntf() {
  // An exception leaving a destructor would end the program, so errors from the session reset stop
  // here.
  try {
    Disconnect();
  } catch (...) {
    // Releasing the proxies cannot be refused; a failed session reset is of no use here.
  }
}

// For "a:1;b:2" the session provider location becomes
// "corbaloc:iiop:1.2@a:1/SessionProvider;corbaloc:iiop:1.2@b:2/SessionProvider".
void TCorbaIntf::InitLocations(const std::string& server) {
  if (server.empty()) return;
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t end = server.find(';', start);
    // For the last item `end` is npos, and the huge count is cut by substr to the rest of the
    // string. "a;" therefore gives "a" and an empty item.
    items.push_back(server.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  auto build = [&items](const char* objectName) {
    std::string location;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) location += ';';
      location += kLocationPrefix + items[i] + "/" + objectName;
    }
    return location;
  };
  if (FSessionProviderLocation.empty()) FSessionProviderLocation = build("SessionProvider");
  if (FDataSetProviderLocation.empty()) FDataSetProviderLocation = build("DataSetProvider");
  if (FTransactEngineLocation.empty()) FTransactEngineLocation = build("TransactEngine");
}

void TCorbaIntf::Connect(const std::string& userName, bool certificateLogin) {
  LoadServerLibrary();

  ComPtr<IORBProvider> orb = Require<IORBProvider>(CreateLibObject(CLASS_ORB));
  {
    // The lock covers just the assignment; the library calls that follow may take long and go
    // through the local reference.
    std::lock_guard lock(FLock);
    FOrb = orb;
  }
  CheckLibraryCall(orb->Initialize(1), orb.Get());

  // A certificate login skips this block even when UseSSL is set in the settings.
  if (!certificateLogin && FUseSSL) {
    ComPtr<ISSLCertificateProvider> provider =
        Require<ISSLCertificateProvider>(CreateLibObjectByName(FSSLCertificateProviderName));
    // All four values are fetched before the first one is set, so a provider that fails leaves the
    // ORB's SSL settings untouched.
    std::string caFile, certificateFile, keyFile, password;
    CheckLibraryCall(provider->GetCAFile(userName, &caFile), provider.Get());
    CheckLibraryCall(provider->GetCertificateFile(userName, &certificateFile), provider.Get());
    CheckLibraryCall(provider->GetKeyFile(userName, &keyFile), provider.Get());
    CheckLibraryCall(provider->GetKeyPassword(&password), provider.Get());
    // The SSL settings are a second interface of the same ORB object, not a new object.
    ComPtr<IORBSSLSettings> ssl = Require<IORBSSLSettings>(ComPtr<IUnknown>(orb.Get()));
    CheckLibraryCall(ssl->SetUseSSL(true), ssl.Get());
    CheckLibraryCall(ssl->SetCAFile(caFile), ssl.Get());
    CheckLibraryCall(ssl->SetCertificateFile(certificateFile), ssl.Get());
    CheckLibraryCall(ssl->SetKeyFile(keyFile), ssl.Get());
    CheckLibraryCall(ssl->SetKeyPassword(password), ssl.Get());
  }

  // Each proxy is kept as soon as it exists, so that a later failure leaves it for
  // Disconnect to release.
  ComPtr<IDataSetProvider> dataSets =
      Require<IDataSetProvider>(CreateLibObject(CLASS_DataSetProvider));
  {
    std::lock_guard lock(FLock);
    FDataSetProvider = dataSets;
  }
  CheckLibraryCall(dataSets->SetLocation(FDataSetProviderLocation), dataSets.Get());
  CheckLibraryCall(dataSets->SetActive(true), dataSets.Get());
  CheckLibraryCall(dataSets->SetTrace(false), dataSets.Get());

  ComPtr<ITransactEngine> engine = Require<ITransactEngine>(CreateLibObject(CLASS_TransactEngine));
  {
    std::lock_guard lock(FLock);
    FTransactEngine = engine;
  }
  CheckLibraryCall(engine->SetLocation(FTransactEngineLocation), engine.Get());
  CheckLibraryCall(engine->SetActive(true), engine.Get());
  CheckLibraryCall(engine->SetTrace(false), engine.Get());

  {
    // When Connect runs again without Disconnect, the old session provider reference is dropped
    // before its successor is created; the other members are simply overwritten.
    std::lock_guard lock(FLock);
    FSessionProvider.Reset();
  }
  ComPtr<ISessionProvider> sessions =
      Require<ISessionProvider>(CreateLibObject(CLASS_SessionProvider));
  {
    std::lock_guard lock(FLock);
    FSessionProvider = sessions;
  }
  CheckLibraryCall(sessions->SetLocation(FSessionProviderLocation), sessions.Get());
  CheckLibraryCall(sessions->SetActive(true), sessions.Get());
}

// Moving the references out under the lock makes later job calls fail with "not connected", while
// a call already running keeps its own copy alive. A second Disconnect finds nulls and does
// nothing.
void TCorbaIntf::Disconnect() {
  ComPtr<IORBProvider> orb;
  ComPtr<ISessionProvider> sessions;
  ComPtr<IDataSetProvider> dataSets;
  ComPtr<ITransactEngine> engine;
  {
    std::lock_guard lock(FLock);
    orb = std::move(FOrb);
    sessions = std::move(FSessionProvider);
    dataSets = std::move(FDataSetProvider);
    engine = std::move(FTransactEngine);
    FOrb = nullptr;
    FSessionProvider = nullptr;
    FDataSetProvider = nullptr;
    FTransactEngine = nullptr;
  }
  // The references end in the order data-set provider, engine, session provider, ORB, even
  // when a reset fails.
  struct ReleaseInOrder {
    ComPtr<IORBProvider>& Orb;
    ComPtr<ISessionProvider>& Sessions;
    ComPtr<IDataSetProvider>& DataSets;
    ComPtr<ITransactEngine>& Engine;
    ~ReleaseInOrder() {
      DataSets.Reset();
      Engine.Reset();
      Sessions.Reset();
      Orb.Reset();
    }
  } release{orb, sessions, dataSets, engine};
  // The first reset that fails throws and skips the remaining ones; `release` still drops the
  // references.
  if (sessions) CheckLibraryCall(sessions->SetSessionID(0), sessions.Get());
  if (engine) CheckLibraryCall(engine->SetSessionID(0), engine.Get());
  if (dataSets) CheckLibraryCall(dataSets->SetSessionID(0), dataSets.Get());
}

void TCorbaIntf::SetSessionID(int64_t sessionID) {
  // The library takes 32 bits, so the upper half is cut off: 4294967301 becomes 5, and 4294967295
  // becomes -1.
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sessionID)));
  ComPtr<ISessionProvider> sessions;
  ComPtr<IDataSetProvider> dataSets;
  ComPtr<ITransactEngine> engine;
  {
    std::lock_guard lock(FLock);
    sessions = FSessionProvider;
    dataSets = FDataSetProvider;
    engine = FTransactEngine;
  }
  // Proxies that do not exist are passed over and the number is not stored, so this has an effect
  // only after Connect.
  if (sessions) CheckLibraryCall(sessions->SetSessionID(low), sessions.Get());
  if (engine) CheckLibraryCall(engine->SetSessionID(low), engine.Get());
  if (dataSets) CheckLibraryCall(dataSets->SetSessionID(low), dataSets.Get());
}

void TCorbaIntf::BeforeLogout() {
  ComPtr<ITransactEngine> engine;
  {
    std::lock_guard lock(FLock);
    engine = FTransactEngine;
  }
  if (engine) CheckLibraryCall(engine->SetTrace(false), engine.Get());
}

// Returns a counted reference, so the engine outlives a Disconnect that happens during the
// caller's use of it.
ComPtr<ITransactEngine> TCorbaIntf::Engine() const {
  std::lock_guard lock(FLock);
  if (!FTransactEngine) throw ENError(kNotConnected, -1);
  return FTransactEngine;
}

// Copies the bytes into a string first, so the caller may free the library's buffer as soon as
// this returns.
std::string TCorbaIntf::OutputText(int32_t length, uint8_t* output) {
  std::string bytes(reinterpret_cast<const char*>(output), static_cast<size_t>(length));
  DecompressIfMarked(bytes);
  return bytes;
}

// `compress` affects the request alone; whether the reply is unpacked depends on its own leading
// marker. The task is copied because compression works in place.
std::string TCorbaIntf::ProcessJob(const std::string& task, bool compress) {
  ComPtr<ITransactEngineEx> engineEx = Engine().As<ITransactEngineEx>();
  if (!engineEx) throw ENError(kNoEngineEx, -1);
  std::string input = task;  // texts are UTF-8 already
  if (compress) CompressIfLarge(input);
  OutputBuffer output;
  CheckLibraryCall(engineEx->ProcessTask(static_cast<int32_t>(input.size()),
                                         reinterpret_cast<const uint8_t*>(input.data()),
                                         &output.Length, &output.Data),
                   engineEx.Get());
  return OutputText(output.Length, output.Data);
}

int32_t TCorbaIntf::StartJob(const std::string& task) {
  ComPtr<ITransactEngine> engine = Engine();
  int32_t jobID = 0;
  CheckLibraryCall(engine->StartJob(task, &jobID), engine.Get());
  return jobID;
}

bool TCorbaIntf::CancelJob(int32_t jobID) {
  ComPtr<ITransactEngine> engine = Engine();
  int16_t cancelled = 0;
  CheckLibraryCall(engine->CancelJob(jobID, &cancelled), engine.Get());
  // Any nonzero value counts as true, so both 1 and the COM convention of -1 are accepted.
  return cancelled != 0;
}

TNServerData TCorbaIntf::GetJobStatus(int32_t jobID) {
  ComPtr<ITransactEngine> engine = Engine();
  VuruVariant status;
  CheckLibraryCall(engine->GetJobStatus(jobID, &status), engine.Get());
  return ToServerData(status);
}

std::string TCorbaIntf::FetchJob(int32_t jobID) {
  ComPtr<ITransactEngineEx> engineEx = Engine().As<ITransactEngineEx>();
  if (!engineEx) throw ENError(kNoEngineEx, -1);
  // Declared before the call so that the buffer is freed after OutputText has built the result, or
  // during unwinding if the call fails.
  OutputBuffer output;
  CheckLibraryCall(engineEx->FetchJob(jobID, &output.Length, &output.Data), engineEx.Get());
  return OutputText(output.Length, output.Data);
}

// Goes to the data-set provider and not the engine, so it makes its own check for a missing
// connection, with the same error as Engine.
TNServerData TCorbaIntf::GetMetadata(const std::string& providerName) {
  ComPtr<IDataSetProvider> dataSets;
  {
    std::lock_guard lock(FLock);
    dataSets = FDataSetProvider;
  }
  if (!dataSets) throw ENError(kNotConnected, -1);
  VuruVariant metadata;
  CheckLibraryCall(dataSets->GetMetadata(providerName, &metadata), dataSets.Get());
  return ToServerData(metadata);
}
