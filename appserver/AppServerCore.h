#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "appserver/AccessRights.h"
#include "appserver/AnswerCache.h"
#include "appserver/ClientCertificates.h"
#include "appserver/ClientUpdateService.h"
#include "appserver/DataSets.h"
#include "appserver/FaultBook.h"
#include "appserver/Jobs.h"
#include "appserver/MemoryGauge.h"
#include "appserver/RequestGate.h"
#include "appserver/RequestStats.h"
#include "appserver/ServerClock.h"
#include "appserver/ServerOptions.h"
#include "appserver/Sessions.h"
#include "appserver/SharedState.h"
#include "appserver/TaskRunner.h"
#include "appserver/WireFormat.h"

// What a front sends back for one request.
struct WireReply {
  WireReply() = default;
  WireReply(std::string replyBody, bool drop = false)  // NOLINT: a body is a reply
      : body(std::move(replyBody)), dropConnection(drop) {}

  // A reply made of an answer shared with other replies (a cached answer).
  explicit WireReply(std::shared_ptr<const std::string> shared) : sharedBody(std::move(shared)) {}

  // The reply bytes.
  const std::string& Bytes() const { return sharedBody ? *sharedBody : body; }

  std::string body;  // the reply bytes, unless sharedBody is set
  // The reply bytes when they are shared with other replies; never changed once made.
  std::shared_ptr<const std::string> sharedBody;
  bool dropConnection = false;  // send nothing at all and close the connection
  // get_metadata asked for the record: the metadata, with an empty body; absent when the
  // body is an error text.
  std::optional<DataSetMetadata> metadata;
  // What the request was, for the request log (never the task's text or a secret).
  RequestKeys keys;
  std::string sessionId;
};

// The protocol core of the application server: it takes decoded requests of the wire
// format and answers them, holding the sessions, the background jobs, the fault rules and
// the request counts. It knows nothing of the transport: the HTTP front (and any other
// front) hands it requests and sends back its replies.
//
// Every request is checked: the task document must parse and carry a valid TRUST_CODE,
// and every request except the login steps must carry an open session's id. Failures are
// answered as error texts, never as transport errors.
//
// Built once by the program and shared by every request thread; all members are
// thread-safe.
class AppServerCore {
 public:
  // Reads the files the options name; throws when one cannot be read or parsed. The
  // timers of sessions and jobs read `clock` (null: the monotonic clock).
  explicit AppServerCore(const AppServerOptions& options, MillisecondClock clock = nullptr);

  // A form body; `peer` is the client's address (empty: unknown).
  WireReply HandleForm(std::string_view body, const std::string& peer = {});
  // A binary body with the values of its `method` and `sessionid` headers; `peer` as for a
  // form. `held` is what a front has reserved for the body already (nothing: the core
  // reserves it itself); the request keeps it until it is answered.
  WireReply HandleBinary(std::string method, std::string sessionId, std::string body,
                         const std::string& peer = {}, MemoryGauge::Reservation held = {});
  WireReply Handle(const WireRequest& request, MemoryGauge::Reservation held = {});

  // The memory the requests in progress hold (--max-memory); fronts reserve the bodies they
  // receive in it.
  MemoryGauge& Memory() { return FMemory; }

  // The refusal of a request that does not fit into --max-memory.
  std::string BusyText() const;

  // The reply to a binary request that a kept answer serves in full (a get_file chunk that
  // was asked for before, by any client), found without reading a master file, encoding or
  // waiting for anything, so that a front may send it from the thread that read the
  // request. The request passes the same checks as in Handle and is counted the same.
  // Nothing, and nothing counted, when the request needs more than that: any other request,
  // one that fails a check, a chunk not kept, or a server with gates, fault rules or slow
  // tasks; the front then hands it to HandleBinary as usual.
  std::optional<WireReply> KeptAnswer(const std::string& method, const std::string& sessionId,
                                      const std::string& body, const std::string& peer = {});

  // The largest request body, counted after every decoding.
  size_t MaxBodyBytes() const { return FMaxBodyBytes; }

  // The update service, for the checks of its master folder at start.
  const ClientUpdateService& ClientUpdate() const { return FClientUpdate; }

  // Where the line that sums up each update goes; set before requests are served.
  void SetUpdateSummarySink(UpdateSummaries::Sink sink) {
    FClientUpdate.SetSummarySink(std::move(sink));
  }

  // The decimal identifier of the open session with these low 32 bits (see
  // SessionRegistry::FindByLowBits), for a front whose clients send only those.
  std::string SessionIdOfLowBits(uint32_t lowBits) {
    return std::to_string(FSessions.FindByLowBits(lowBits));
  }

  bool IsSessionOpen(int64_t sessionId) { return FSessions.IsOpen(sessionId); }

  size_t SessionCount() { return FSessions.OpenCount(); }
  size_t JobCount() { return FJobs.Count(); }

  // Reads the users and rights files the options name again and puts them in force for the
  // requests that follow. Throws, with the old ones kept in force, when either cannot be
  // read or parsed.
  void ReloadAccess(const AppServerOptions& options);

  // Reads the resource description again (ClientUpdateService::ReloadDescription).
  void ReloadDescription(const AppServerOptions& options) {
    FClientUpdate.ReloadDescription(options);
  }

  // The request counts as "KEY COUNT" lines.
  std::string StatsText() const { return FStats.Text(); }
  const RequestStats& Stats() const { return FStats; }

 private:
  WireReply Answer(const WireRequest& request, RequestKeys& keys, MemoryGauge::Reservation& held);
  WireReply Dispatch(const WireRequest& request, const XmlNode& task, const RequestKeys& keys,
                     int64_t sessionId);
  WireReply RunTask(const XmlNode& task, const RequestKeys& keys, int64_t sessionId, bool asJob,
                    const std::string& peer);
  bool IsSlow(const RequestKeys& keys) const;
  // Whether --stats counts the method or the task of `keys`: the wire methods and the tasks
  // the server implements, and those --stats-task names.
  bool CountsTask(const RequestKeys& keys) const;
  // The chunk a get_file of a file that is there asks for, its identity made the key of the
  // kept answer; nothing for other tasks.
  std::optional<ClientUpdateService::Chunk> KeptAnswerKey(
      const XmlNode& task, bool zip, const ClientUpdateService::Client& client);
  ClientUpdateService::Client ClientOf(int64_t sessionId, const std::string& peer);

  size_t FMaxBodyBytes;
  MemoryGauge FMemory;
  std::vector<std::string> FSlowTasks;
  std::vector<std::string> FStatsTasks;
  int FSlowMs;
  RequestStats FStats;
  FaultBook FFaults;
  RequestGate FGate;
  AccessRights FRights;
  std::unique_ptr<ClientCertificateCheck> FCertificates;  // null without --client-ca
  SharedState FShared;                                    // empty without --shared-state
  SessionRegistry FSessions;
  JobTable FJobs;
  ClientUpdateService FClientUpdate;
  std::unique_ptr<DataSetService> FDataSets;  // null without --datasets
  TaskRunner FRunner;
  AnswerCache FAnswers;
};
