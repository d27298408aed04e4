#pragma once

#include <string>
#include <string_view>

#include "appserver/AnswerCache.h"
#include "appserver/ClientUpdateService.h"
#include "appserver/FaultBook.h"
#include "appserver/Jobs.h"
#include "appserver/RequestGate.h"
#include "appserver/RequestStats.h"
#include "appserver/ServerOptions.h"
#include "appserver/Sessions.h"
#include "appserver/TaskRunner.h"
#include "appserver/WireFormat.h"

// What a front sends back for one request.
struct WireReply {
  std::string body;             // the reply bytes
  bool dropConnection = false;  // send nothing at all and close the connection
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
  // Reads the files the options name; throws when one cannot be read or parsed.
  explicit AppServerCore(const AppServerOptions& options);

  // A form body.
  WireReply HandleForm(std::string_view body);
  // A binary body with the values of its `method` and `sessionid` headers.
  WireReply HandleBinary(std::string method, std::string sessionId, std::string body);
  WireReply Handle(const WireRequest& request);

  // The decimal identifier of the open session with these low 32 bits (see
  // SessionRegistry::FindByLowBits), for a front whose clients send only those.
  std::string SessionIdOfLowBits(uint32_t lowBits) const {
    return std::to_string(FSessions.FindByLowBits(lowBits));
  }

  bool IsSessionOpen(int64_t sessionId) const { return FSessions.IsOpen(sessionId); }

  // The request counts as "KEY COUNT" lines.
  std::string StatsText() const { return FStats.Text(); }
  const RequestStats& Stats() const { return FStats; }

 private:
  WireReply Dispatch(const WireRequest& request, const XmlNode& task, const RequestKeys& keys,
                     int64_t sessionId);
  WireReply RunTask(const XmlNode& task, const RequestKeys& keys, int64_t sessionId, bool asJob);
  bool IsSlow(const RequestKeys& keys) const;

  std::vector<std::string> FSlowTasks;
  int FSlowMs;
  RequestStats FStats;
  FaultBook FFaults;
  RequestGate FGate;
  SessionRegistry FSessions;
  JobTable FJobs;
  ClientUpdateService FClientUpdate;
  TaskRunner FRunner;
  AnswerCache FAnswers;
};
