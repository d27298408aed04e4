#pragma once

#include <omniORB4/CORBA.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include "server/ComAbi.h"

// A failure that leaves a library call with a result code and a description.
class CallFailure : public std::runtime_error {
 public:
  CallFailure(HRESULT code, const std::string& text) : std::runtime_error(text), FCode(code) {}
  HRESULT Code() const { return FCode; }

 private:
  HRESULT FCode;
};

class ServiceBinding;

// Runs `body` and turns every exception into a result code, keeping its description as the
// calling thread's last error: a lost or refused connection (the ORB's TRANSIENT,
// COMM_FAILURE, TIMEOUT, and OBJ_ADAPTER for an adapter that is not serving, as a stopping
// server answers) is E_ABORT_RESULT, the server's refusal and any other failure E_FAIL. A
// description names the binding's location when `binding` is given. Any thread.
template <class Body>
HRESULT GuardCall(const ServiceBinding* binding, Body&& body);

// The calling thread's last error description.
std::string LastErrorText();

// The binding of one proxy to its server object: the location, the session identifier, the
// object reference once bound, the trace switch and the call count. Owned by the proxy.
// Every member may be called from any thread; the reference is handed out under the lock
// and used outside it, so calls of several threads run side by side.
class ServiceBinding {
 public:
  // `repositoryId` is the IDL type the bound object must have.
  explicit ServiceBinding(const char* repositoryId) : FRepositoryId(repositoryId) {}

  std::string Location() const;
  // Unbinds.
  void SetLocation(const std::string& location);
  int32_t SessionID() const { return FSessionID; }
  void SetSessionID(int32_t sessionID) { FSessionID = sessionID; }
  bool Active() const;
  // Binds: tries the addresses of the location in order and keeps the first whose object
  // answers. Throws CallFailure (E_ABORT_RESULT) naming every address and why it failed
  // when none does, (E_INVALIDARG) when the location is empty.
  void Bind();
  void Unbind();
  bool Trace() const { return FTrace; }
  void SetTrace(bool trace) { FTrace = trace; }
  int32_t CallCount() const { return FCallCount; }

  // The bound object (binding first when the proxy is not bound), for one remote call,
  // which is counted. `generation` receives a number that changes whenever the binding does.
  CORBA::Object_ptr Object(uint64_t* generation);
  // Writes one traced call.
  void TraceCall(const char* operation, double milliseconds) const;

 private:
  const char* FRepositoryId;
  mutable std::mutex FLock;
  std::string FLocation;
  CORBA::Object_var FObject;
  uint64_t FGeneration = 0;  // counts the changes of FObject
  std::atomic<int32_t> FSessionID{0};
  std::atomic<bool> FTrace{false};
  std::atomic<int32_t> FCallCount{0};
};

// The failure of the exception in flight as a result code and the calling thread's last error.
HRESULT CurrentFailure(const ServiceBinding* binding);

template <class Body>
HRESULT GuardCall(const ServiceBinding* binding, Body&& body) {
  try {
    body();
    return S_OK;
  } catch (...) {
    return CurrentFailure(binding);
  }
}
