#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "appserver/AccessRights.h"
#include "appserver/ClientCertificates.h"
#include "appserver/ClientUpdateService.h"
#include "appserver/DataSets.h"
#include "appserver/ErrorDocument.h"
#include "appserver/FaultBook.h"
#include "appserver/Jobs.h"
#include "appserver/ServerOptions.h"
#include "appserver/Sessions.h"
#include "appserver/TaskDocument.h"
#include "common/XmlNode.h"

// Runs task documents: the session procedures (SESSIONPROVIDER, PUBLIC), the CLIENTUPDATE
// service, and every other procedure as an echo of its task; a TASK document item by item.
// Error faults and notes (warnings, hints) of the configuration are applied here, per
// task element, so the items of a TASK document meet them too.
//
// Owned by the server core, which owns everything it refers to; shared by every request
// thread (all members are thread-safe).
class TaskRunner {
 public:
  // `certificates` null: certificate login is refused.
  TaskRunner(const AppServerOptions& options, SessionRegistry& sessions, JobTable& jobs,
             FaultBook& faults, ClientUpdateService& clientUpdate, DataSetService* dataSets,
             const AccessRights& rights, const ClientCertificateCheck* certificates);

  // The tasks a client sends before it has a session: the login steps and the
  // certificate check.
  static bool IsLoginTask(const RequestKeys& keys);

  // The result text of a task document: the XML text of its answer, or an error text
  // ("error:", "exception:", "ORV-"). A TASK document is answered item by item: each item
  // that succeeds gets completed="true", the first that fails completed="false" and its
  // error document in errStr, and the items after it are not run. Never throws for a
  // failure of the task itself. `peer` is the client's address (empty: unknown).
  std::string Run(const XmlNode& task, int64_t sessionId, const std::string& method,
                  const std::string& peer = {});

  // Refuse (ETaskRefused, kNoRight) the session's user receiving updates, or reading the
  // data provider, when the rights do not give it; the refusal names the task or provider.
  void RequireUpdateRight(int64_t sessionId, const RequestKeys& keys) const;
  // The same for the session's user, already looked up.
  void RequireUpdateRightOf(const std::string& user, const RequestKeys& keys) const;
  void RequireReadRight(int64_t sessionId, const std::string& provider) const;

  // True when no error fault and no note applies to the task, so that its answer depends
  // only on the task and the server's data.
  bool AnswersPlainly(const RequestKeys& keys) const;

 private:
  XmlNode RunElement(const XmlNode& element, const std::vector<IgnoreEntry>& ignored,
                     int64_t sessionId, const std::string& method, const std::string& peer);
  XmlNode RunItems(const XmlNode& task, int64_t sessionId, const std::string& method,
                   const std::string& peer);
  void ApplyErrorFaults(const RequestKeys& keys, const std::vector<IgnoreEntry>& ignored);
  XmlNode SessionProvider(const XmlNode& task, int64_t sessionId, const std::string& peer);
  const ClientCertificateCheck& Certificates() const;
  XmlNode Public(const XmlNode& task);
  // The data providers; refuses the task when the server has none.
  DataSetService& DataSets() const;
  void AddNotes(XmlNode& answer, const RequestKeys& keys) const;

  const ClientCertificateCheck* FCertificates;  // null: no certificate login
  const AccessRights& FRights;
  std::vector<NoteRule> FWarnings;
  std::vector<NoteRule> FHints;
  SessionRegistry& FSessions;
  JobTable& FJobs;
  FaultBook& FFaults;
  ClientUpdateService& FClientUpdate;
  DataSetService* FDataSets;  // null when the server has no data providers
};

// The server error that stands for an unexpected failure while a task ran: the
// "exception:" form with the failure's message.
ServerError ExceptionError(const std::exception& failure);
