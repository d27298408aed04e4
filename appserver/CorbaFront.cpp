#include "appserver/CorbaFront.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/IIOP.h>
#include <omniORB4/omniIOR.h>
#include <omniORB4/omniInterceptors.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "AppServer.hh"
#include "appserver/AppServerCore.h"
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "common/protocol/ReplyTexts.h"
#include "corba/SslFileContext.h"
#include "platform/Errors.h"
#include "platform/Sockets.h"

namespace {

constexpr const char* kServerName = "appserver";
// A GIOP message may exceed the largest body by its headers and marshalling.
constexpr size_t kMessageOverhead = 1 << 20;
// Component tag that PublishedPort searches for when the IIOP profile itself carries port 0.
constexpr CORBA::UShort kTagSslSecTrans = 20;

// The front's port and connection cap, for the ORB's accept hook (one ORB per process).
std::atomic<int> gListeningPort{0};
std::atomic<int> gMaxConnections{0};

// Set when the front begins to stop.
std::atomic<bool> gStopping{false};

// While the front stops, a call that arrives is answered TRANSIENT before it reaches an
// object, which a client takes for a server gone; otherwise it could meet the objects or
// their adapter half taken down and be answered OBJECT_NOT_EXIST or OBJ_ADAPTER.
CORBA::Boolean RefuseCallsWhileStopping(
    omni::omniInterceptors::serverReceiveRequest_T::info_T& /*info*/) {
  if (gStopping.load()) throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
  return 1;
}

// Closes a new connection at once when the front holds more than --max-connections.
CORBA::Boolean RefuseConnectionOverTheCap(
    omni::omniInterceptors::serverAcceptConnection_T::info_T& info) {
  const int cap = gMaxConnections.load();
  const int open = platform::ConnectionsToLocalPort(gListeningPort.load());
  if (cap > 0 && open > cap) {
    info.reject = 1;
    info.why = "too many connections";
    std::fprintf(stderr,
                 "appserver: a new CORBA connection was closed unanswered: %d connections are "
                 "open (--max-connections %d)\n",
                 open, cap);
  }
  return 1;
}

// The constructor argument only sets the sequence's capacity; length() is what makes the bytes
// part of it, so it has to come before the copy. Empty text skips the copy and gives a sequence of
// length 0.
KsAppServer::Bytes ToBytes(const std::string& text) {
  KsAppServer::Bytes bytes(static_cast<CORBA::ULong>(text.size()));
  bytes.length(static_cast<CORBA::ULong>(text.size()));
  if (!text.empty()) std::memcpy(bytes.get_buffer(), text.data(), text.size());
  return bytes;
}

std::string ToText(const KsAppServer::Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.get_buffer()), bytes.length());
}

// One part of the metadata as four parallel arrays.
KsAppServer::FieldDefs PartOf(const std::vector<DataSetField>& list) {
  const auto count = static_cast<CORBA::ULong>(list.size());
  KsAppServer::FieldDefs part;
  part.types.length(count);
  part.names.length(count);
  part.lengths.length(count);
  part.scales.length(count);
  for (CORBA::ULong i = 0; i < count; ++i) {
    part.types[i] = static_cast<CORBA::Long>(list[i].type);
    part.names[i] = ToBytes(list[i].name);
    part.lengths[i] = list[i].length;
    part.scales[i] = list[i].scale;
  }
  return part;
}

bool IsErrorText(std::string_view text) {
  return text.starts_with(kReplyErrorPrefix) || text.starts_with(kReplyExceptionPrefix) ||
         text.starts_with(kReplyServerMessagePrefix);
}

// The reply's bytes; a dropped reply becomes a lost connection for the client.
const std::string& Delivered(const WireReply& reply) {
  if (reply.dropConnection) throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
  return reply.Bytes();
}

// The number in attribute `name` of the reply's root, or Refused with the reply's text.
int NumberAttribute(const std::string& reply, const char* name) {
  // Error text, XML that does not parse, and a missing or non-numeric attribute all end at the
  // same throw: the catch is left empty so that control falls through to it. The client then sees
  // the reply's own text rather than the parser's message.
  if (!IsErrorText(reply)) {
    try {
      XmlNode root = LoadXMLRoot(reply);
      return GetAttrRequired(root, name).ToInt32();
    } catch (const Exception&) {
    }
  }
  throw KsAppServer::Refused(ToBytes(reply));
}

// What every servant shares: the core and how a call names its session.
class Servant {
 public:
  explicit Servant(AppServerCore& core) : FCore(core) {}

 protected:
  std::string Session(CORBA::Long sessionID) const {
    return FCore.SessionIdOfLowBits(static_cast<uint32_t>(sessionID));
  }
  // A task call within --max-memory: the ORB's copy of the task and the text made of it are
  // held before the core reserves the rest.
  WireReply Run(const char* method, CORBA::Long sessionID, const KsAppServer::Bytes& task) {
    MemoryGauge::Reservation held = FCore.Memory().Start();
    if (!held.HoldTotal(2 * size_t{task.length()})) return {FCore.BusyText()};
    return FCore.HandleBinary(method, Session(sessionID), ToText(task), {}, std::move(held));
  }

  WireReply Handle(const char* method, CORBA::Long sessionID, std::string jobId = {}) {
    WireRequest request;
    request.method = method;
    request.sessionId = Session(sessionID);
    request.jobId = std::move(jobId);
    return FCore.Handle(request);
  }

  AppServerCore& FCore;
};

// The POA skeleton is a public base so that the ORB can use the object as a servant, while Servant
// stays a private base and its helpers are not part of the CORBA interface.
class SessionProviderServant : public POA_KsAppServer::SessionProvider, Servant {
 public:
  using Servant::Servant;
  char* ServerName() override { return CORBA::string_dup(kServerName); }
  CORBA::Boolean IsSessionOpen(CORBA::Long sessionID) override {
    // Session gives the identifier as text, while the core's check takes a number, hence the
    // conversion back.
    return FCore.IsSessionOpen(StrToInt64(Session(sessionID)));
  }
};

class DataSetProviderServant : public POA_KsAppServer::DataSetProvider, Servant {
 public:
  using Servant::Servant;
  char* ServerName() override { return CORBA::string_dup(kServerName); }
  KsAppServer::Metadata* GetMetadata(CORBA::Long sessionID,
                                     const KsAppServer::Bytes& providerName) override {
    WireRequest request;
    request.method = "get_metadata";
    request.sessionId = Session(sessionID);
    request.providerName = ToText(providerName);
    request.metadataRecord = true;
    const WireReply answer = FCore.Handle(request);
    const std::string& reply = Delivered(answer);
    if (!answer.metadata) throw KsAppServer::Refused(ToBytes(reply));
    auto metadata = std::make_unique<KsAppServer::Metadata>();
    metadata->fields = PartOf(answer.metadata->fields);
    metadata->header = PartOf(answer.metadata->header);
    metadata->params = PartOf(answer.metadata->params);
    return metadata.release();
  }
};

class TransactEngineServant : public POA_KsAppServer::TransactEngine, Servant {
 public:
  using Servant::Servant;
  char* ServerName() override { return CORBA::string_dup(kServerName); }

  KsAppServer::Bytes* ProcessJob(CORBA::Long sessionID, const KsAppServer::Bytes& task) override {
    WireReply reply = Run("job_process", sessionID, task);
    return new KsAppServer::Bytes(ToBytes(Delivered(reply)));
  }

  CORBA::Long StartJob(CORBA::Long sessionID, const KsAppServer::Bytes& task) override {
    WireReply reply = Run("job_start", sessionID, task);
    return NumberAttribute(Delivered(reply), "job_id");
  }

  KsAppServer::JobStatus* GetJobStatus(CORBA::Long sessionID, CORBA::Long jobID) override {
    const WireReply answer = Handle("job_get_status", sessionID, std::to_string(jobID));
    const std::string& reply = Delivered(answer);
    if (!IsErrorText(reply)) {
      try {
        XmlNode status = GetChildNode(LoadXMLRoot(reply), "status");
        // Held by a unique_ptr while it is filled, because a missing required attribute throws
        // halfway through and the record must then be freed. release() passes it to the ORB at the
        // end.
        auto record = std::make_unique<KsAppServer::JobStatus>();
        record->globalWorkAmount = GetAttrRequired(status, "global_work_amount").ToInt32();
        record->globalCompletionStatus =
            GetAttrRequired(status, "global_completion_status").ToInt32();
        record->globalTaskName =
            ToBytes(GetAttrDef(status, "global_task_name", Variant("")).ToString());
        record->localWorkAmount = GetAttrRequired(status, "local_work_amount").ToInt32();
        record->localCompletionStatus =
            GetAttrRequired(status, "local_completion_status").ToInt32();
        record->localTaskName =
            ToBytes(GetAttrDef(status, "local_task_name", Variant("")).ToString());
        return record.release();
      } catch (const Exception&) {
      }
    }
    // Reached both by error text and by a status document that lacks a required number. The two
    // task names are optional and default to empty, so their absence does not lead here.
    throw KsAppServer::Refused(ToBytes(reply));
  }

  KsAppServer::Bytes* FetchJob(CORBA::Long sessionID, CORBA::Long jobID) override {
    WireReply reply = Handle("job_fetch", sessionID, std::to_string(jobID));
    return new KsAppServer::Bytes(ToBytes(Delivered(reply)));
  }

  CORBA::Boolean CancelJob(CORBA::Long sessionID, CORBA::Long jobID) override {
    WireReply reply = Handle("job_cancel", sessionID, std::to_string(jobID));
    // An "ok" of 0 or less is a plain false; a reply without a readable "ok" raises Refused
    // instead.
    return NumberAttribute(Delivered(reply), "ok") > 0;
  }
};

// The port the ORB published in `reference`: the IIOP profile's, or over SSL the port of
// its SSL component.
int PublishedPort(CORBA::Object_ptr reference) {
  // _getIOR hands out a counted reference of its own.
  const omniIOR_var ior = reference->_PR_getobj()->_getIOR();
  const IOP::TaggedProfileList& profiles = ior->iopProfiles();
  for (CORBA::ULong i = 0; i < profiles.length(); ++i) {
    if (profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
    IIOP::ProfileBody body;
    IIOP::unmarshalProfile(profiles[i], body);
    if (body.address.port != 0) return body.address.port;
    for (CORBA::ULong c = 0; c < body.components.length(); ++c) {
      const IOP::TaggedComponent& component = body.components[c];
      if (component.tag != kTagSslSecTrans) continue;
      cdrEncapsulationStream stream(component.component_data.get_buffer(),
                                    component.component_data.length(), true);
      CORBA::UShort supported, required, port;
      supported <<= stream;
      required <<= stream;
      port <<= stream;
      return port;
    }
  }
  return 0;
}

}  // namespace

class CorbaFront::Impl {
 public:
  explicit Impl(AppServerCore& core)
      : FCore(core), FSessions(core), FDataSets(core), FEngine(core) {}

  int Start(const std::string& host, int port, const CorbaSslFiles& ssl,
            const CorbaLimits& limits) {
    const std::string address = host + ":" + std::to_string(port);
    // "0.0.0.0" and "::" listen on every interface, as an empty host does for the ORB.
    const std::string orbHost = (host == "0.0.0.0" || host == "::") ? std::string() : host;
    const bool ipv6 = orbHost.find(':') != std::string::npos;
    const std::string endpointHost = ipv6 ? "[" + orbHost + "]" : orbHost;
    // Calls run on a pool of threads (an idle connection holds none), as many as there is
    // room for two bodies of the largest size each in --max-memory.
    const size_t poolThreads = std::clamp<size_t>(
        FCore.Memory().Capacity() / (2 * FCore.MaxBodyBytes() + kMessageOverhead), 2, 100);
    std::vector<std::pair<std::string, std::string>> options = {
        {"giopMaxMsgSize", std::to_string(FCore.MaxBodyBytes() + kMessageOverhead)},
        // Failures are reported through exceptions; the ORB's own log stays quiet.
        {"traceLevel", "0"},
        {"threadPerConnectionPolicy", "0"},
        {"maxServerThreadPoolSize", std::to_string(poolThreads)},
        // A connection silent for the idle time is closed, as over HTTP.
        {"inConScanPeriod", std::to_string(limits.idleTimeoutSeconds)},
        {"scanGranularity", std::to_string(std::min(limits.idleTimeoutSeconds, 5))},
    };
    if (ssl.Enabled()) {
      sslContext::singleton =
          new SslFileContext(ssl.caFile, ssl.certificateFile, ssl.keyFile, std::string());
      options.push_back({"endPoint", "giop:ssl:" + endpointHost + ":" + std::to_string(port)});
      options.push_back({"serverTransportRule", "* ssl"});
    } else {
      options.push_back({"endPoint", "giop:tcp:" + endpointHost + ":" + std::to_string(port)});
    }
    std::vector<const char*> table;
    for (const auto& [name, value] : options) {
      table.push_back(name.c_str());
      table.push_back(value.c_str());
    }
    table.push_back(nullptr);
    table.push_back(nullptr);
    try {
      int argc = 0;
      char* argv[] = {nullptr};
      FOrb = CORBA::ORB_init(argc, argv, "omniORB4",
                             reinterpret_cast<const char*(*)[2]>(table.data()));
      CORBA::Object_var object = FOrb->resolve_initial_references("omniINSPOA");
      PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
      CORBA::Object_var sessions = Activate(poa, "SessionProvider", &FSessions);
      CORBA::Object_var dataSets = Activate(poa, "DataSetProvider", &FDataSets);
      CORBA::Object_var engine = Activate(poa, "TransactEngine", &FEngine);
      const int published = PublishedPort(engine);
      gListeningPort = published;
      gMaxConnections = limits.maxConnections;
      omniORB::getInterceptors()->serverAcceptConnection.add(&RefuseConnectionOverTheCap);
      omniORB::getInterceptors()->serverReceiveRequest.add(&RefuseCallsWhileStopping);
      PortableServer::POAManager_var manager = poa->the_POAManager();
      manager->activate();
      FStarted = true;
      return published;
    } catch (const CORBA::SystemException& error) {
      std::string reason = SslFileContext::FailureText();
      if (reason.empty()) {
        reason = std::string("CORBA::") + error._name();
        if (const char* minor = error.NP_minorString()) reason += std::string(" ") + minor;
        reason += "; the address is in use or is not an address of this machine";
      }
      throw Exception("Cannot listen for CORBA on " + address + ": " + reason);
    }
  }

  void Stop() {
    if (CORBA::is_nil(FOrb)) return;
    gStopping = true;
    try {
      FOrb->shutdown(true);
      FOrb->destroy();
    } catch (const CORBA::Exception&) {
      // The ORB is gone either way.
    }
    FOrb = CORBA::ORB::_nil();
  }

 private:
  // Serves `servant` under the object key `key`; returns a reference the caller releases.
  static CORBA::Object_ptr Activate(PortableServer::POA_ptr poa, const char* key,
                                    PortableServer::ServantBase* servant) {
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(key);
    poa->activate_object_with_id(id, servant);
    return poa->id_to_reference(id);
  }

  AppServerCore& FCore;
  SessionProviderServant FSessions;
  DataSetProviderServant FDataSets;
  TransactEngineServant FEngine;
  CORBA::ORB_var FOrb;
  bool FStarted = false;
};

CorbaFront::CorbaFront(AppServerCore& core) : FImpl(std::make_unique<Impl>(core)) {}

// Stops the ORB while FImpl, and with it the servants the ORB calls into, still exists.
CorbaFront::~CorbaFront() { Stop(); }

int CorbaFront::Start(const std::string& host, int port, const CorbaSslFiles& ssl,
                      const CorbaLimits& limits) {
  return FImpl->Start(host, port, ssl, limits);
}

void CorbaFront::Stop() { FImpl->Stop(); }
