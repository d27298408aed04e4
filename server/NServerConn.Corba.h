#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "jobs/NServerIntf.h"
#include "server/ComAbi.h"
#include "server/VURUZURELib_TLB.h"

class ComClassRegistry;
class IniFile;

// The session's CORBA transport. It drives the client library "VuruZure.dll" (loaded from
// the program folder without system registration, unless a copy is registered already):
// the library's ORB object and its proxies of the server's session provider, data-set
// provider and transaction engine. A location is one or more
// "corbaloc:iiop:1.2@" + server + "/" + object name items joined by ";".
//
// Shared by the session (std::shared_ptr). Connect, Disconnect, SetSessionID and
// BeforeLogout belong to the main thread; ProcessJob, StartJob, GetJobStatus, FetchJob,
// CancelJob and GetMetadata may run on job threads at the same time (the library accepts
// calls from several threads; the proxies are read under a lock and called outside it).
// A failed library call raises the library's own error: ENError with code E_ABORT for a
// lost or refused connection, EOleError with the library's result code otherwise.
class TCorbaIntf : public INServerConnection {
 public:
  // The three locations as given, SSL off.
  TCorbaIntf(std::string sessionProviderLocation, std::string dataSetProviderLocation,
             std::string transactEngineLocation);
  // From section CORBA of `settings`, or from the merged client list when `settings` is
  // null: SessionProvider, DataSetProvider, TransactEngine, completed from Server
  // (InitLocations), UseSSL and SSLProvider. Throws ENError "В ini-файле '<file>' не
  // найдены параметры соединения к серверу" when a location stays empty.
  explicit TCorbaIntf(const IniFile* settings);
  ~TCorbaIntf() override;

  // Fills every empty location from `server` (split at ";", empty items kept): each item
  // gives "corbaloc:iiop:1.2@" + item + "/" + object name, the items joined by ";". An empty
  // `server` changes nothing.
  void InitLocations(const std::string& server);

  std::string GetConnectionMode() override { return "CORBA"; }
  void Connect(const std::string& userName, bool certificateLogin) override;
  void Disconnect() override;
  void SetSessionID(int64_t sessionID) override;
  void BeforeLogout() override;
  std::string ProcessJob(const std::string& task, bool compress) override;
  int32_t StartJob(const std::string& task) override;
  bool CancelJob(int32_t jobID) override;
  TNServerData GetJobStatus(int32_t jobID) override;
  std::string FetchJob(int32_t jobID) override;
  TNServerData GetMetadata(const std::string& providerName) override;

  const std::string& SessionProviderLocation() const { return FSessionProviderLocation; }
  const std::string& DataSetProviderLocation() const { return FDataSetProviderLocation; }
  const std::string& TransactEngineLocation() const { return FTransactEngineLocation; }
  const std::string& SSLCertificateProviderName() const { return FSSLCertificateProviderName; }
  bool UseSSL() const { return FUseSSL; }

 private:
  // The transaction engine, or ENError when not connected.
  ComPtr<ITransactEngine> Engine() const;
  // The byte output of the library, decompressed when it starts with "gzipv2", as text.
  static std::string OutputText(int32_t length, uint8_t* output);

  std::string FSessionProviderLocation;
  std::string FDataSetProviderLocation;
  std::string FTransactEngineLocation;
  std::string FSSLCertificateProviderName;
  bool FUseSSL = false;

  mutable std::mutex FLock;  // guards the four references below
  ComPtr<IORBProvider> FOrb;
  ComPtr<ISessionProvider> FSessionProvider;
  ComPtr<IDataSetProvider> FDataSetProvider;
  ComPtr<ITransactEngine> FTransactEngine;
};

// Registers "VuruZure.dll" from the program folder, unless the library's ORB class is
// registered already (a copy registered at program start). Throws ENError "Необходимая
// библиотека "VuruZure.dll" не найдена!" when the folder has no such file (any letter case).
void LoadServerLibrary();
// The same for `registry` and the library in `folder`.
void LoadServerLibrary(ComClassRegistry& registry, const std::string& folder);

// The folder LoadServerLibrary looks in; by default the folder of the running program.
// Tests point it elsewhere. Main thread.
void SetServerLibraryFolder(const std::string& folder);

// Throws the error of the failed library call `result` on `object`: its description, as
// ENError (E_ABORT) for a lost connection, else EOleError with the result code.
void CheckLibraryCall(HRESULT result, IUnknown* object);
