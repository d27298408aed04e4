// The CORBA client library: the ORB object and the proxies of the application server's
// session provider, data-set provider and transaction engine, served through the two
// exported functions of the in-process component ABI.
#include <omniORB4/CORBA.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AppServer.hh"
#include "programs/VuruZure/OrbRuntime.h"
#include "programs/VuruZure/ServiceBinding.h"
#include "server/VURUZURELib_TLB.h"

namespace {

// ------------------------------------------------------------------ the ORB object

class OrbObject : public ComObject<IORBProvider, IORBSSLSettings, IVuruErrorInfo> {
 public:
  // The answer is assembled locally from omniORB's own version string, so it needs neither a
  // started ORB object in this class nor a binding, hence the null passed to GuardCall.
  HRESULT GetVersion(std::string* version) override {
    return GuardCall(nullptr,
                     [&] { *version = std::string("omniORB ") + omniORB::versionString(); });
  }
  // Mode 1 is the one value accepted. Any other throws CallFailure with E_INVALIDARG before FMode
  // is assigned, so Initialize(2) leaves an earlier mode in place.
  HRESULT Initialize(int32_t mode) override {
    return GuardCall(nullptr, [&] {
      if (mode != 1)
        throw CallFailure(E_INVALIDARG, "Неизвестный режим ORB: " + std::to_string(mode));
      FMode = mode;
    });
  }
  // The state asked for belongs to OrbRuntime::Instance(), as do the timeout and the SSL settings
  // below, so two ORB objects of this library report and change the same values.
  HRESULT GetStarted(bool* started) override {
    return GuardCall(nullptr, [&] { *started = OrbRuntime::Instance().Started(); });
  }
  HRESULT SetCallTimeout(int32_t milliseconds) override {
    return GuardCall(nullptr, [&] { OrbRuntime::Instance().SetCallTimeout(milliseconds); });
  }
  HRESULT GetCallTimeout(int32_t* milliseconds) override {
    return GuardCall(nullptr, [&] { *milliseconds = OrbRuntime::Instance().CallTimeout(); });
  }
  HRESULT GetSSLEnabled(bool* enabled) override {
    return GuardCall(nullptr, [&] { *enabled = OrbRuntime::Instance().UseSSL(); });
  }

  // Both getters report the one UseSSL flag of the runtime, which SetUseSSL changes.
  HRESULT GetUseSSL(bool* useSSL) override { return GetSSLEnabled(useSSL); }
  HRESULT SetUseSSL(bool useSSL) override {
    return GuardCall(nullptr, [&] { OrbRuntime::Instance().SetUseSSL(useSSL); });
  }
  HRESULT SetCAFile(const std::string& fileName) override {
    return ChangeFiles([&](SslFiles& files) { files.CAFile = fileName; });
  }
  HRESULT SetCertificateFile(const std::string& fileName) override {
    return ChangeFiles([&](SslFiles& files) { files.CertificateFile = fileName; });
  }
  HRESULT SetKeyFile(const std::string& fileName) override {
    return ChangeFiles([&](SslFiles& files) { files.KeyFile = fileName; });
  }
  HRESULT SetKeyPassword(const std::string& password) override {
    return ChangeFiles([&](SslFiles& files) { files.KeyPassword = password; });
  }

  // The text is kept per thread, so a caller has to ask on the thread whose call failed, and
  // before another failure there replaces it.
  std::string GetDescription() override { return LastErrorText(); }

 private:
  // The runtime takes the four SSL values only as one set. The current set is copied, `change`
  // alters one member and the whole is stored, so setting the key file keeps the CA file,
  // certificate and password given earlier.
  template <class Change>
  HRESULT ChangeFiles(Change change) {
    return GuardCall(nullptr, [&] {
      SslFiles files = OrbRuntime::Instance().GetSslFiles();
      change(files);
      OrbRuntime::Instance().SetSslFiles(files);
    });
  }

  int32_t FMode = 0;
};

// ------------------------------------------------------------------ proxies

// The operations of IService over a binding, for every proxy class.
template <class Stub, class Intf, class... Extra>
class ServiceObject : public ComObject<Intf, Extra..., IVuruErrorInfo> {
 public:
  // The binding stores this pointer and not a copy of the text, so it must outlive the proxy; the
  // stub's repository identifier is static data.
  ServiceObject() : FBinding(Stub::_PD_repoId) {}

  HRESULT GetLocation(std::string* location) override {
    return GuardCall(nullptr, [&] { *location = FBinding.Location(); });
  }
  HRESULT SetLocation(const std::string& location) override {
    return GuardCall(nullptr, [&] { FBinding.SetLocation(location); });
  }
  HRESULT GetSessionID(int32_t* sessionID) override {
    return GuardCall(nullptr, [&] { *sessionID = FBinding.SessionID(); });
  }
  HRESULT SetSessionID(int32_t sessionID) override {
    return GuardCall(nullptr, [&] { FBinding.SetSessionID(sessionID); });
  }
  HRESULT GetActive(bool* active) override {
    return GuardCall(nullptr, [&] { *active = FBinding.Active(); });
  }
  // This is the one setter that passes the binding to GuardCall: binding talks to the server, and
  // its failure description should name the location. The others touch local state only.
  HRESULT SetActive(bool active) override {
    return GuardCall(&FBinding, [&] {
      if (active) {
        FBinding.Bind();
      } else {
        FBinding.Unbind();
      }
    });
  }
  HRESULT GetTrace(bool* trace) override {
    return GuardCall(nullptr, [&] { *trace = FBinding.Trace(); });
  }
  HRESULT SetTrace(bool trace) override {
    return GuardCall(nullptr, [&] { FBinding.SetTrace(trace); });
  }

  std::string GetDescription() override { return LastErrorText(); }

 protected:
  // Runs one remote call `body(stub)` on the bound object.
  template <class Body>
  HRESULT Remote(const char* operation, Body body) {
    // The steps run inside the guard, so a failed bind, a remote exception and a failure while
    // converting the answer all come back as a result code. A call that throws leaves before the
    // trace is written.
    return GuardCall(&FBinding, [&] {
      // The _var owns the duplicate from TypedObject and releases it at the end of the call, so
      // another thread may rebind the proxy meanwhile without taking the reference away from this
      // one.
      typename Stub::_var_type stub = TypedObject();
      // The switch is read once. Were it read again after the call and turned on in between, the
      // time would be measured from the clock's epoch instead of from the start of the call.
      const bool trace = FBinding.Trace();
      const auto started =
          trace ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
      body(stub.in());
      if (trace) {
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - started;
        FBinding.TraceCall(operation, took.count());
      }
    });
  }

  // The bound object under its IDL type; narrowed once per binding.
  typename Stub::_ptr_type TypedObject() {
    uint64_t generation = 0;
    // This may bind first, which can take long, so it comes before FStubLock is taken; it also
    // counts the call.
    CORBA::Object_var object = FBinding.Object(&generation);
    std::lock_guard lock(FStubLock);
    // The nil test covers the first call, when a generation of 0 could equal the initial
    // FStubGeneration. The comparison is for inequality and not for "newer": a thread that fetched
    // generation 4 late may replace the stub of 5, and the next call, seeing 5, narrows again.
    if (CORBA::is_nil(FStub) || generation != FStubGeneration) {
      // An unchecked narrow sends no type query to the server. It relies on the binding having
      // been given the same stub's repository identifier.
      FStub = Stub::_unchecked_narrow(object);
      FStubGeneration = generation;
    }
    // The caller receives its own reference and must release it; FStub keeps the cached one.
    return Stub::_duplicate(FStub);
  }

  // The proxy classes share this body, and each overrides its own interface's GetServerName with
  // it. The String_var frees the returned text after it is copied.
  HRESULT ServerNameOf(std::string* name) {
    return Remote("ServerName", [&](typename Stub::_ptr_type stub) {
      CORBA::String_var text = stub->ServerName();
      *name = text.in();
    });
  }

  // Derived classes take the session identifier and the call count from here; one binding serves
  // all interfaces of the object.
  ServiceBinding FBinding;

 private:
  // Guards FStub and FStubGeneration, which must change together. It is not held during the remote
  // call, so calls of several threads overlap.
  std::mutex FStubLock;
  typename Stub::_var_type FStub;
  uint64_t FStubGeneration = 0;
};

// Declared ahead because the text overload below calls it.
KsAppServer::Bytes ToBytes(int32_t length, const uint8_t* data);

KsAppServer::Bytes ToBytes(const std::string& text) {
  return ToBytes(static_cast<int32_t>(text.size()), reinterpret_cast<const uint8_t*>(text.data()));
}

KsAppServer::Bytes ToBytes(int32_t length, const uint8_t* data) {
  // A null pointer is accepted with length 0, giving an empty sequence. A negative length must be
  // refused before the casts, which would turn -1 into 4294967295.
  if (length < 0 || (length > 0 && !data)) throw CallFailure(E_INVALIDARG, "Неверный буфер задачи");
  KsAppServer::Bytes bytes(static_cast<CORBA::ULong>(length));
  // The constructor argument only reserves room; without this the sequence would still have length
  // 0 and be sent empty.
  bytes.length(static_cast<CORBA::ULong>(length));
  if (length > 0) std::memcpy(bytes.get_buffer(), data, static_cast<size_t>(length));
  return bytes;
}

// Copies a reply into memory from VuruTaskMemAlloc, which passes to the caller. The outputs are
// assigned last, so a failure leaves them as they were.
void ToBuffer(const KsAppServer::Bytes& bytes, int32_t* length, uint8_t** output) {
  const CORBA::ULong size = bytes.length();
  // The length goes out as int32_t, whose largest value is 2147483647; one byte more would come
  // out negative.
  if (size > 0x7FFFFFFFu) throw CallFailure(E_OUTOFMEMORY, "Ответ сервера слишком велик");
  auto* buffer = static_cast<uint8_t*>(VuruTaskMemAlloc(size));
  if (!buffer) throw std::bad_alloc();
  if (size > 0) std::memcpy(buffer, bytes.get_buffer(), size);
  *output = buffer;
  *length = static_cast<int32_t>(size);
}

// The length is taken from the sequence and not from a terminator, so zero bytes inside the text
// are kept.
std::string ToText(const KsAppServer::Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.get_buffer()), bytes.length());
}

VuruVariant ArrayOf(std::vector<VuruVariant> items) {
  VuruVariant array;
  array.IsArray = true;
  array.Items = std::move(items);
  return array;
}

VuruVariant NumbersOf(const KsAppServer::Numbers& numbers) {
  std::vector<VuruVariant> items(numbers.length());
  // The braces make the compiler reject an element type that does not fit int32_t, and they fix
  // the type the variant holds.
  for (CORBA::ULong i = 0; i < numbers.length(); ++i) items[i].Value = int32_t{numbers[i]};
  return ArrayOf(std::move(items));
}

VuruVariant TextsOf(const KsAppServer::Texts& texts) {
  std::vector<VuruVariant> items(texts.length());
  for (CORBA::ULong i = 0; i < texts.length(); ++i) items[i].Value = ToText(texts[i]);
  return ArrayOf(std::move(items));
}

// One part of the metadata as the transport takes it: types, names, lengths, scales.
VuruVariant PartOf(const KsAppServer::FieldDefs& part) {
  return ArrayOf({NumbersOf(part.types), TextsOf(part.names), NumbersOf(part.lengths),
                  NumbersOf(part.scales)});
}

class SessionProviderObject : public ServiceObject<KsAppServer::SessionProvider, ISessionProvider> {
 public:
  HRESULT GetServerName(std::string* name) override { return ServerNameOf(name); }
  HRESULT IsSessionOpen(bool* open) override {
    return Remote("IsSessionOpen", [&](KsAppServer::SessionProvider_ptr stub) {
      *open = stub->IsSessionOpen(FBinding.SessionID());
    });
  }
};

class DataSetProviderObject : public ServiceObject<KsAppServer::DataSetProvider, IDataSetProvider> {
 public:
  HRESULT GetServerName(std::string* name) override { return ServerNameOf(name); }
  HRESULT GetMetadata(const std::string& providerName, VuruVariant* metadata) override {
    return Remote("GetMetadata", [&](KsAppServer::DataSetProvider_ptr stub) {
      // The answer becomes three parts of four arrays each: Items[1].Items[2] holds the lengths of
      // the header. Callers find values by position, so the order here and in PartOf is part of
      // the contract.
      KsAppServer::Metadata_var answer =
          stub->GetMetadata(FBinding.SessionID(), ToBytes(providerName));
      *metadata = ArrayOf({PartOf(answer->fields), PartOf(answer->header), PartOf(answer->params)});
    });
  }
  HRESULT GetCallCount(int32_t* count) override {
    // Answered from the local counter, so asking does not raise it; calls made through Remote do,
    // GetServerName included.
    return GuardCall(nullptr, [&] { *count = FBinding.CallCount(); });
  }
};

class TransactEngineObject
    : public ServiceObject<KsAppServer::TransactEngine, ITransactEngine, ITransactEngineEx> {
 public:
  HRESULT GetServerName(std::string* name) override { return ServerNameOf(name); }
  HRESULT StartJob(const std::string& task, int32_t* jobID) override {
    return Remote("StartJob", [&](KsAppServer::TransactEngine_ptr stub) {
      *jobID = stub->StartJob(FBinding.SessionID(), ToBytes(task));
    });
  }
  HRESULT GetCallCount(int32_t* count) override {
    return GuardCall(nullptr, [&] { *count = FBinding.CallCount(); });
  }
  HRESULT GetJobStatus(int32_t jobID, VuruVariant* status) override {
    return Remote("GetJobStatus", [&](KsAppServer::TransactEngine_ptr stub) {
      KsAppServer::JobStatus_var record = stub->GetJobStatus(FBinding.SessionID(), jobID);
      auto number = [](int32_t value) {
        VuruVariant item;
        item.Value = value;
        return item;
      };
      auto text = [](const KsAppServer::Bytes& value) {
        VuruVariant item;
        item.Value = ToText(value);
        return item;
      };
      VuruVariant array;
      array.IsArray = true;
      // Positions 0 to 2 describe the whole job and 3 to 5 its local step, each as work amount,
      // completion status and name.
      array.Items = {number(record->globalWorkAmount),      number(record->globalCompletionStatus),
                     text(record->globalTaskName),          number(record->localWorkAmount),
                     number(record->localCompletionStatus), text(record->localTaskName)};
      *status = std::move(array);
    });
  }
  HRESULT CancelJob(int32_t jobID, int16_t* cancelled) override {
    // The result follows the component ABI's 16-bit boolean, where true is -1 (all bits set) and
    // not 1.
    return Remote("CancelJob", [&](KsAppServer::TransactEngine_ptr stub) {
      *cancelled = stub->CancelJob(FBinding.SessionID(), jobID) ? -1 : 0;
    });
  }

  HRESULT ProcessTask(int32_t inputLength, const uint8_t* input, int32_t* outputLength,
                      uint8_t** output) override {
    // Checked outside the guard because the next two lines write through the pointers; the
    // thread's last error text is therefore not changed by E_POINTER. After that, any failure
    // leaves a null buffer and length 0.
    if (!outputLength || !output) return E_POINTER;
    *output = nullptr;
    *outputLength = 0;
    return Remote("ProcessJob", [&](KsAppServer::TransactEngine_ptr stub) {
      // The input is checked only here, after the object has been obtained, so a bad buffer still
      // counts as a call.
      KsAppServer::Bytes bytes = ToBytes(inputLength, input);
      KsAppServer::Bytes_var reply = stub->ProcessJob(FBinding.SessionID(), bytes);
      ToBuffer(reply.in(), outputLength, output);
    });
  }
  HRESULT FetchJob(int32_t jobID, int32_t* outputLength, uint8_t** output) override {
    if (!outputLength || !output) return E_POINTER;
    *output = nullptr;
    *outputLength = 0;
    return Remote("FetchJob", [&](KsAppServer::TransactEngine_ptr stub) {
      KsAppServer::Bytes_var reply = stub->FetchJob(FBinding.SessionID(), jobID);
      ToBuffer(reply.in(), outputLength, output);
    });
  }
};

// The names and identifiers offered to a loader. A class added here also needs a branch in
// DllGetClassObject, or creating it ends in CLASS_E_CLASSNOTAVAILABLE.
const KsTypeLibClass kClasses[] = {
    {"ORB", CLASS_ORB},
    {"DataSetProvider", CLASS_DataSetProvider},
    {"TransactEngine", CLASS_TransactEngine},
    {"SessionProvider", CLASS_SessionProvider},
};

const KsTypeLibInfo kInfo = {KsTypeLibInfoVersion, "VURUZURELib", kClasses,
                             sizeof kClasses / sizeof kClasses[0]};

}  // namespace

// Hands out a class factory, not the object itself; `iid` names the interface wanted on that
// factory. An unknown class leaves *out null.
KS_COM_EXPORT HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid == CLASS_ORB) return NewComObject<ComClassFactory<OrbObject>>(iid, out);
  if (clsid == CLASS_DataSetProvider) {
    return NewComObject<ComClassFactory<DataSetProviderObject>>(iid, out);
  }
  if (clsid == CLASS_TransactEngine) {
    return NewComObject<ComClassFactory<TransactEngineObject>>(iid, out);
  }
  if (clsid == CLASS_SessionProvider) {
    return NewComObject<ComClassFactory<SessionProviderObject>>(iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The result points to static data of the library: the caller must not free it or use it after
// unloading.
KS_COM_EXPORT const KsTypeLibInfo* KsGetTypeLibInfo() { return &kInfo; }
