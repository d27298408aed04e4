#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "server/ComAbi.h"

// The classes and interfaces of the CORBA client library "VuruZure.dll", shared by the
// library and the transport that drives it. Operations are listed in their fixed order;
// every one returns a result code, and a failed call leaves its description with the
// object's IVuruErrorInfo on the calling thread. Texts are UTF-8. A lost or refused
// connection fails with E_ABORT_RESULT.
//
// The objects accept calls from several threads at once.

// The result code of a lost or refused server connection.
constexpr HRESULT E_ABORT_RESULT = MakeResult(0x80004004);

// A value handed out by the library: empty, a 32-bit integer, a text, or an array of values.
struct VuruVariant {
  std::variant<std::monostate, int32_t, std::string> Value;
  std::vector<VuruVariant> Items;
  bool IsArray = false;
};

// Output buffers of the library are allocated with VuruTaskMemAlloc and freed by the caller
// with VuruTaskMemFree (the process's C heap, which the library shares).
inline void* VuruTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }
inline void VuruTaskMemFree(void* block) { std::free(block); }

// The library's process-wide ORB.
struct IORBProvider : IUnknown {
  static constexpr GUID IID = GUIDLiteral("{DEB23949-1C82-4F64-B16E-C4D4AE2EF84C}");
  using Base = IUnknown;

  // 1: the version text of the ORB.
  virtual HRESULT GetVersion(std::string* version) = 0;
  // 2: prepares the ORB for client use (mode 1). The ORB itself starts with the first
  // object that binds, so SSL settings given after this call still apply.
  virtual HRESULT Initialize(int32_t mode) = 0;
  // 3: true once the ORB has started.
  virtual HRESULT GetStarted(bool* started) = 0;
  // 4: the limit of one remote call in milliseconds (0: none), for the whole process.
  virtual HRESULT SetCallTimeout(int32_t milliseconds) = 0;
  // 5: the limit set by operation 4.
  virtual HRESULT GetCallTimeout(int32_t* milliseconds) = 0;
  // 6: true when the ORB runs (or will run) with the SSL transport.
  virtual HRESULT GetSSLEnabled(bool* enabled) = 0;

 protected:
  ~IORBProvider() = default;
};

// The SSL settings of the ORB; they apply only before it starts.
struct IORBSSLSettings : IUnknown {
  static constexpr GUID IID = GUIDLiteral("{A86FBD91-D414-4197-9031-AE64623F9658}");
  using Base = IUnknown;

  // 1: whether SSL is on.
  virtual HRESULT GetUseSSL(bool* useSSL) = 0;
  // 2: turns SSL on or off; fails when the ORB has already started otherwise.
  virtual HRESULT SetUseSSL(bool useSSL) = 0;
  // 3: the file of the certificate authorities that server certificates must chain to (PEM).
  virtual HRESULT SetCAFile(const std::string& fileName) = 0;
  // 4: the client's certificate file (PEM).
  virtual HRESULT SetCertificateFile(const std::string& fileName) = 0;
  // 5: the client's private key file (PEM).
  virtual HRESULT SetKeyFile(const std::string& fileName) = 0;
  // 6: the password of the private key (empty: the key is not encrypted).
  virtual HRESULT SetKeyPassword(const std::string& password) = 0;

 protected:
  ~IORBSSLSettings() = default;
};

// A proxy of one server object. A location is one or more "corbaloc:" addresses joined by
// ";"; binding tries them in order and keeps the first whose server answers.
struct IService : IUnknown {
  static constexpr GUID IID = GUIDLiteral("{A86FBD91-D414-4197-9031-AE64623F9657}");
  using Base = IUnknown;

  // 1, 2: the location; setting it unbinds the proxy.
  virtual HRESULT GetLocation(std::string* location) = 0;
  virtual HRESULT SetLocation(const std::string& location) = 0;
  // 3, 4: the session every call names (the low 32 bits of its identifier).
  virtual HRESULT GetSessionID(int32_t* sessionID) = 0;
  virtual HRESULT SetSessionID(int32_t sessionID) = 0;
  // 5, 6: whether the proxy is bound; true binds now (E_ABORT_RESULT when no address
  // answers), false unbinds.
  virtual HRESULT GetActive(bool* active) = 0;
  virtual HRESULT SetActive(bool active) = 0;
  // 7, 8: whether every remote call is written to stderr with its duration.
  virtual HRESULT GetTrace(bool* trace) = 0;
  virtual HRESULT SetTrace(bool trace) = 0;

 protected:
  ~IService() = default;
};

struct ISessionProvider : IService {
  static constexpr GUID IID = GUIDLiteral("{BB5A3643-D0D1-4BEB-A45E-13AB6FDB3E8F}");
  using Base = IService;

  // 1: the server's name.
  virtual HRESULT GetServerName(std::string* name) = 0;
  // 2: whether the proxy's session is open on the server.
  virtual HRESULT IsSessionOpen(bool* open) = 0;

 protected:
  ~ISessionProvider() = default;
};

struct IDataSetProvider : IService {
  static constexpr GUID IID = GUIDLiteral("{045B5F7C-8761-4B67-A0CB-61E2D6394883}");
  using Base = IService;

  // 1: the server's name.
  virtual HRESULT GetServerName(std::string* name) = 0;
  // 2: the metadata of a data provider: an array of three parts (fields, header values,
  // parameters), each an array of four parallel arrays (data type numbers, names, lengths,
  // scales; numbers as integers, names as texts).
  virtual HRESULT GetMetadata(const std::string& providerName, VuruVariant* metadata) = 0;
  // 3: how many remote calls this proxy has made.
  virtual HRESULT GetCallCount(int32_t* count) = 0;

 protected:
  ~IDataSetProvider() = default;
};

struct ITransactEngine : IService {
  static constexpr GUID IID = GUIDLiteral("{2EEB7923-B34D-4B72-A99E-973DFAAC072D}");
  using Base = IService;

  // 1: the server's name.
  virtual HRESULT GetServerName(std::string* name) = 0;
  // 2: starts a task as a background job.
  virtual HRESULT StartJob(const std::string& task, int32_t* jobID) = 0;
  // 3: how many remote calls this proxy has made.
  virtual HRESULT GetCallCount(int32_t* count) = 0;
  // 4: a job's status: an array of the six values global work amount, global completion,
  // global task name, local work amount, local completion, local task name.
  virtual HRESULT GetJobStatus(int32_t jobID, VuruVariant* status) = 0;
  // 5: cancels a job; non-zero when it was cancelled.
  virtual HRESULT CancelJob(int32_t jobID, int16_t* cancelled) = 0;

 protected:
  ~ITransactEngine() = default;
};

// The byte-level operations of the transaction engine. Output buffers come from
// VuruTaskMemAlloc and belong to the caller.
struct ITransactEngineEx : IUnknown {
  static constexpr GUID IID = GUIDLiteral("{4BC670C9-9C2A-44E9-85B9-43CADD2FC898}");
  using Base = IUnknown;

  // 1: runs a task document; the reply bytes as the server sent them.
  virtual HRESULT ProcessTask(int32_t inputLength, const uint8_t* input, int32_t* outputLength,
                              uint8_t** output) = 0;
  // 2: the reply bytes of a finished job.
  virtual HRESULT FetchJob(int32_t jobID, int32_t* outputLength, uint8_t** output) = 0;

 protected:
  ~ITransactEngineEx() = default;
};

// The description of the last failed call of an object on the calling thread.
struct IVuruErrorInfo : IUnknown {
  static constexpr GUID IID = GUIDLiteral("{7C1D2E4A-5B8F-4C03-9A61-2E7F0B3D9C41}");
  using Base = IUnknown;

  virtual std::string GetDescription() = 0;

 protected:
  ~IVuruErrorInfo() = default;
};

// Gives the texts a secure connection needs, for a user.
struct ISSLCertificateProvider : IUnknown {
  static constexpr GUID IID = GUIDLiteral("{DD63E950-4BA9-4BC8-8A00-6D50C1279CE4}");
  using Base = IUnknown;

  // 1 to 3: the certificate-authority file, the certificate file and the key file.
  virtual HRESULT GetCAFile(const std::string& userName, std::string* text) = 0;
  virtual HRESULT GetCertificateFile(const std::string& userName, std::string* text) = 0;
  virtual HRESULT GetKeyFile(const std::string& userName, std::string* text) = 0;
  // 4: the key's password.
  virtual HRESULT GetKeyPassword(std::string* text) = 0;

 protected:
  ~ISSLCertificateProvider() = default;
};

// The classes of the library.
inline constexpr GUID CLASS_ORB = GUIDLiteral("{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9}");
inline constexpr GUID CLASS_DataSetProvider = GUIDLiteral("{267B87D1-7FB2-4CF3-A652-873882BDF402}");
inline constexpr GUID CLASS_TransactEngine = GUIDLiteral("{FF070A59-E236-4D80-8F2B-9F07BFFFAAD9}");
inline constexpr GUID CLASS_SessionProvider = GUIDLiteral("{555CDEF4-EBEE-494B-859B-B98BE1B22021}");
