/*
 * Takes a client request from its raw body to the encoded reply. HandleForm and HandleBinary
 * reserve memory, decode the body and pass it to Handle; Answer then checks and parses the task,
 * counts it, lets it through the gate and the fault rules, and Dispatch carries out the method.
 * Tasks go on to RunTask, which answers directly, through a job, or from the cache of encoded file
 * chunks. KeptAnswer is a shortcut past all this for chunks already in that cache, and must refuse
 * whatever the long way would refuse. Refusals travel as exceptions and become error texts in
 * Answer.
 */
#include "appserver/AppServerCore.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "appserver/ErrorDocument.h"
#include "appserver/TaskAdmission.h"
#include "appserver/TaskDocument.h"
#include "common/Compression.h"
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "common/protocol/ReplyTexts.h"

namespace {

constexpr size_t kAnswerCacheBytes = 64 * 1024 * 1024;

std::vector<UserAccount> AccountsOf(const AppServerOptions& options) {
  if (options.usersFile.empty()) return {};
  return LoadUsersFile(options.usersFile);
}

SessionLimits SessionLimitsOf(const AppServerOptions& options) {
  SessionLimits limits;
  // The seconds are widened before multiplying: 3000000 seconds are 3000000000 ms, more than a
  // 32-bit int holds.
  limits.idleMs = int64_t{options.sessionIdleSeconds} * 1000;
  limits.maxPerUser = static_cast<size_t>(options.maxSessionsPerUser);
  limits.maxPerPeer = static_cast<size_t>(options.maxSessionsPerPeer);
  limits.anonymous = options.anonymousLogin;
  return limits;
}

JobTable::Limits JobLimitsOf(const AppServerOptions& options) {
  return {int64_t{options.jobKeepSeconds} * 1000,
          static_cast<size_t>(options.maxJobBytesPerSession)};
}

// Decides which method names may be counted as they stand; any other is counted under an empty
// name, so that text sent by a client does not become a counter of its own.
bool IsWireMethod(const std::string& method) {
  static const std::set<std::string> kMethods = {"job_process", "job_start",  "job_get_status",
                                                 "job_fetch",   "job_cancel", "get_metadata"};
  return kMethods.count(method) > 0;
}

bool IsServedTask(const RequestKeys& keys) {
  static const std::set<std::string> kTasks = {"SESSIONPROVIDER.check_sessions_count",
                                               "SESSIONPROVIDER.login",
                                               "SESSIONPROVIDER.crtlogin",
                                               "SESSIONPROVIDER.logout",
                                               "PUBLIC.verify_cert",
                                               "CLIENTUPDATE.get_resource_description",
                                               "CLIENTUPDATE.compare_files",
                                               "CLIENTUPDATE.get_file",
                                               "DATASETFETCH.fetch",
                                               "TASK"};
  return kTasks.count(keys.TaskKey()) > 0;
}

// A request that does not fit into --max-memory.
struct EServerBusy {};

// Text that is no number becomes session 0 instead of an error: a login task needs no session, and
// for the rest the session check gives the refusal.
int64_t SessionOf(const std::string& text) {
  try {
    return StrToInt64(text);
  } catch (const EConvertError&) {
    return 0;
  }
}

// Unlike a session id, an unreadable job id is refused at once, with the code for an unknown job.
int JobIdOf(const std::string& text) {
  try {
    return StrToInt(text);
  } catch (const EConvertError&) {
    Refuse(refusal::kUnknownJob, fmt::format("Неверный номер задания: '{}'", text));
  }
}

// The global and local attributes carry the same figures, as the job table keeps a single progress
// for each job.
std::string StatusDocument(int jobId, const JobTable::Status& status) {
  XmlNode root = NewXMLRoot("JOB");
  root.SetAttribute("job_id", jobId);
  XmlNode record = root.AppendChild("status");
  record.SetAttribute("global_work_amount", status.workAmount);
  record.SetAttribute("global_completion_status", status.completion);
  record.SetAttribute("global_task_name", status.taskName);
  record.SetAttribute("local_work_amount", status.workAmount);
  record.SetAttribute("local_completion_status", status.completion);
  record.SetAttribute("local_task_name", status.taskName);
  return root.Xml();
}

}  // namespace

// Members are built in the order the class declares them, whatever the order here. FSessions and
// FJobs take their parts of FShared, and FRunner receives references and pointers to several other
// members, so those have to be declared before their users. The users and rights files are read
// here too, so a bad rights file keeps the server from being built.
AppServerCore::AppServerCore(const AppServerOptions& options, MillisecondClock clock)
    : FMaxBodyBytes(static_cast<size_t>(options.maxBodyBytes)),
      FMemory(static_cast<size_t>(options.maxMemoryBytes)),
      FSlowTasks(options.slowTasks),
      FStatsTasks(options.statsTasks),
      FSlowMs(options.slowMs),
      FStats(options.statsFile),
      FFaults(options.faults),
      FGate(options.gates, std::chrono::milliseconds(options.gateWaitMs)),
      FRights(options.rightsFile.empty() ? AccessRights() : AccessRights::Load(options.rightsFile)),
      FCertificates(options.clientCaFile.empty()
                        ? nullptr
                        : std::make_unique<ClientCertificateCheck>(options.clientCaFile)),
      FShared(OpenSharedState(options)),
      FSessions(AccountsOf(options), SessionLimitsOf(options), clock, FShared.sessions),
      FJobs(JobLimitsOf(options), clock, FShared.jobs),
      FClientUpdate(options),
      FDataSets(options.datasetsFile.empty()
                    ? nullptr
                    : std::make_unique<DataSetService>(options.datasetsFile)),
      FRunner(options, FSessions, FJobs, FFaults, FClientUpdate, FDataSets.get(), FRights,
              FCertificates.get()),
      FAnswers(kAnswerCacheBytes) {}

// Both files are read before either is put in force: if one cannot be loaded, the exception leaves
// the old accounts and the old rights together. The two replacements are separate steps, so a
// request running between them can meet new accounts with old rights.
void AppServerCore::ReloadAccess(const AppServerOptions& options) {
  std::vector<UserAccount> accounts = AccountsOf(options);
  AccessRights rights =
      options.rightsFile.empty() ? AccessRights() : AccessRights::Load(options.rightsFile);
  FSessions.ReplaceAccounts(accounts);
  FRights.Replace(rights);
}

WireReply AppServerCore::HandleForm(std::string_view body, const std::string& peer) {
  MemoryGauge::Reservation held = FMemory.Start();
  // Reserved before decoding, which builds further strings from the body.
  if (!held.HoldTotal(body.size())) {
    FStats.Count({"bad_request"});
    return {BusyText()};
  }
  WireRequest request;
  try {
    request = DecodeFormRequest(body);
    request.peer = peer;
  } catch (const EConvertError& error) {
    FStats.Count({"bad_request"});
    return {ErrorResultText(
        MakeRefusal(refusal::kBadRequest, "Неверное тело формы: " + error.Message()))};
  }
  // The reservation moves along with the request, so that Answer can raise it for the parse
  // instead of starting a second one.
  return Handle(request, std::move(held));
}

std::string AppServerCore::BusyText() const {
  return ErrorResultText(
      MakeRefusal(refusal::kBadRequest,
                  fmt::format("Сервер занят: запросам, которые он выполняет, не хватает памяти "
                              "(--max-memory {} байт). Повторите запрос позже.",
                              FMemory.Capacity())));
}

WireReply AppServerCore::HandleBinary(std::string method, std::string sessionId, std::string body,
                                      const std::string& peer, MemoryGauge::Reservation held) {
  // A caller that already reserved memory for this request passes its reservation on; otherwise
  // one starts here.
  if (!held.Attached()) held = FMemory.Start();
  // A packed body is unpacked no further than the size its gzip trailer declares (and the
  // limit), and that size is reserved first.
  size_t unpacked = 0;
  size_t limit = FMaxBodyBytes;
  if (std::string_view(body).starts_with(kCompressedMarker)) {
    // A packed body of 1000 bytes that declares 8000, under a larger body limit, gives limit 8000
    // and a reservation of 9000: the packed and the unpacked text exist side by side while
    // decoding.
    limit = std::min(FMaxBodyBytes, DeclaredUnpackedSize(body));
    unpacked = limit;
  }
  // HoldTotal takes the new total and not an addition, so the maximum keeps a larger reservation
  // made earlier from shrinking.
  if (!held.HoldTotal(std::max(held.Held(), body.size() + unpacked))) {
    FStats.Count({"bad_request"});
    return {BusyText()};
  }
  WireRequest request;
  try {
    request = DecodeBinaryRequest(std::move(method), std::move(sessionId), std::move(body), limit);
    // The same exception has two meanings. With a limit below FMaxBodyBytes the text outgrew its
    // own declared size, so the body is damaged; otherwise it passed the server's limit, and the
    // exception's own message says so.
    request.peer = peer;
  } catch (const EBodyTooLarge& error) {
    FStats.Count({"bad_request"});
    const std::string message =
        limit < FMaxBodyBytes
            ? fmt::format(
                  "Тело запроса повреждено: оно распаковывается в больше байт, чем "
                  "объявляет его заголовок gzip ({}).",
                  limit)
            : error.Message();
    return {ErrorResultText(MakeRefusal(refusal::kBadRequest, message))};
  } catch (const EZDecompressionError& error) {
    FStats.Count({"bad_request"});
    return {ErrorResultText(
        MakeRefusal(refusal::kBadRequest, "Тело запроса повреждено: " + error.Message()))};
  }
  return Handle(request, std::move(held));
}

// Answer fills `keys` as far as it gets to know the task, and they go out with the reply, so the
// caller learns what was asked even when the request was refused.
WireReply AppServerCore::Handle(const WireRequest& request, MemoryGauge::Reservation held) {
  if (!held.Attached()) held = FMemory.Start();
  RequestKeys keys{request.method, "", ""};
  WireReply reply = Answer(request, keys, held);
  reply.keys = std::move(keys);
  reply.sessionId = request.sessionId;
  return reply;
}

// Works in a fixed order: cheap checks on the unparsed text, the memory reservation, the parse,
// the count, the gate, the fault rules and only then the work. Errors found in the task text are
// held back in `refusedUnread` or `parseError` until after the gate and the drop rule, so these
// apply to faulty requests as well. Lack of memory and a failure of the shared state are answered
// at once, without passing the gate.
WireReply AppServerCore::Answer(const WireRequest& request, RequestKeys& keys,
                                MemoryGauge::Reservation& held) {
  std::vector<std::string> counted{IsWireMethod(request.method) ? request.method : ""};
  XmlNode task;
  std::string parseError;
  std::optional<ServerError> refusedUnread;
  if (request.method == "job_process" || request.method == "job_start") {
    // The cheap checks first: a task that needs a session is read only for an open one, and
    // a login task only when it is short.
    const TaskRoot peeked = PeekTaskRoot(request.task);
    try {
      if (TaskRunner::IsLoginTask({request.method, peeked.name, peeked.action})) {
        if (request.task.size() > task_admission::kMaxLoginTaskBytes) {
          Refuse(refusal::kBadRequest, fmt::format("Задача {} длиннее {} байт.", peeked.name,
                                                   task_admission::kMaxLoginTaskBytes));
        }
      } else {
        FSessions.Require(SessionOf(request.sessionId));
      }
      // The text, its copy in the parser and the tree (LoadBoundedTask's bound) are held
      // before the parse, once the text has passed the checks that need no memory.
      CheckTaskText(request.task);
      // The factor 2 stands for the text and the parser's copy of it; the tree adds its own bytes
      // for each byte of text. A 1000-byte task thus reserves 2000 bytes, plus 1000 times the node
      // factor, plus the fixed allowance for small documents.
      const size_t parsed = request.task.size() * (2 + task_admission::kNodeBytesPerTextByte) +
                            task_admission::kSmallDocumentBytes;
      // EServerBusy is a plain struct outside the Exception family, so the handlers for refusals
      // and parse errors cannot take it for one of theirs.
      if (!held.HoldTotal(std::max(held.Held(), parsed))) throw EServerBusy();
      task = LoadBoundedTask(request.task);
      keys.root = task.Name();
      keys.action = TaskAction(task);
      if (CountsTask(keys)) counted.push_back(keys.TaskKey());
      // A TASK bundles other tasks: it is counted itself, and so is each item that qualifies. An
      // "ignore_exception" child is not counted as a task.
      if (keys.root == "TASK") {
        for (XmlNode item : ChildElements(task)) {
          const RequestKeys itemKeys{request.method, item.Name(), TaskAction(item)};
          if (item.Name() != "ignore_exception" && CountsTask(itemKeys)) {
            counted.push_back(itemKeys.TaskKey());
          }
        }
      }
    } catch (const EServerBusy&) {
      FStats.Count(counted);
      return {BusyText()};
    } catch (const ESharedStateError& failure) {
      FStats.Count(counted);
      return {ErrorResultText(ExceptionError(failure))};
    } catch (const ETaskRefused& refused) {
      // The refusal may have come before there was a tree, so the names are taken from the peeked
      // root; the gate, the drop rule and the counters still need them.
      refusedUnread = refused.Error();
      keys.root = peeked.name;
      keys.action = peeked.action;
      if (CountsTask(keys)) counted.push_back(keys.TaskKey());
    } catch (const Exception& error) {
      parseError = error.Message();
    }
  }
  // The early returns above count for themselves, so each request is counted once whichever way it
  // leaves.
  FStats.Count(counted);
  if (!FGate.Pass(keys)) {
    return {ErrorResultText(MakeRefusal(
        refusal::kBadRequest, fmt::format("Запрос {} не дождался других запросов у шлюза.",
                                          keys.TaskKey().empty() ? keys.method : keys.TaskKey())))};
  }
  // Asked before the held-back refusal is sent, so a drop rule also silences a request that would
  // have been refused.
  if (FFaults.Take(FaultKind::Drop, keys)) return {"", true};
  if (refusedUnread) return {ErrorResultText(*refusedUnread)};
  try {
    if (!parseError.empty()) {
      Refuse(refusal::kBadRequest, "Неверный документ задачи: " + parseError);
    }
    return Dispatch(request, task, keys, SessionOf(request.sessionId));
  } catch (const ETaskRefused& refused) {
    return {ErrorResultText(refused.Error())};
  } catch (const std::exception& failure) {
    return {ErrorResultText(ExceptionError(failure))};
  }
}

// Throws for every refusal and leaves it to Answer to turn the exception into an error text.
WireReply AppServerCore::Dispatch(const WireRequest& request, const XmlNode& task,
                                  const RequestKeys& keys, int64_t sessionId) {
  const std::string& method = request.method;
  if (method == "job_process") return RunTask(task, keys, sessionId, false, request.peer);
  if (method == "job_start") return RunTask(task, keys, sessionId, true, request.peer);
  if (method == "job_get_status") {
    int jobId = JobIdOf(request.jobId);
    return {StatusDocument(jobId, FJobs.GetStatus(sessionId, jobId))};
  }
  if (method == "job_fetch") {
    // The job table holds the plain text with its compress and damage flags; it is encoded only
    // now, when fetched.
    JobTable::Answer answer = FJobs.Fetch(sessionId, JobIdOf(request.jobId));
    return {EncodeReply(std::move(answer.text), answer.compress, answer.damage)};
  }
  if (method == "job_cancel") {
    bool cancelled = FJobs.Cancel(sessionId, JobIdOf(request.jobId));
    return {fmt::format("<JOB ok=\"{}\"/>", cancelled ? 1 : 0)};
  }
  if (method == "get_metadata") {
    // Null when the server was started without a datasets file.
    if (!FDataSets) {
      Refuse(refusal::kBadRequest,
             fmt::format("Метаданные провайдера '{}' на этом сервере недоступны.",
                         request.providerName));
    }
    // Only task methods had their session checked in Answer, so this one checks it here, before
    // the right that depends on the session's user.
    FSessions.Require(sessionId);
    FRunner.RequireReadRight(sessionId, request.providerName);
    // The caller chooses the form: an XML document as the reply's text, or the metadata itself in
    // the reply for the caller to encode.
    if (!request.metadataRecord) return {FDataSets->MetadataDocument(request.providerName)};
    WireReply reply;
    reply.metadata = FDataSets->Metadata(request.providerName);
    return reply;
  }
  Refuse(refusal::kBadRequest, fmt::format("Неизвестный метод: '{}'", method));
}

// Runs a parsed task and chooses how its answer travels: as a job to be fetched later, from the
// shared cache, or encoded directly. The control code is checked first, so a task with a wrong one
// touches neither the session nor the fault rules.
WireReply AppServerCore::RunTask(const XmlNode& task, const RequestKeys& keys, int64_t sessionId,
                                 bool asJob, const std::string& peer) {
  if (!HasValidTrustCode(task)) {
    Refuse(refusal::kBadTrustCode,
           fmt::format("Контрольный код задачи {} неверен. Задача отклонена.", keys.TaskKey()));
  }
  // Checked a second time because the session may have ended while the request waited at the gate.
  // This check also goes by the parsed names, where the first one had only the peeked ones.
  if (!TaskRunner::IsLoginTask(keys)) FSessions.Require(sessionId);
  bool zip = WantsZipResult(task);
  // Taken before the branches, since a job stores the damage flag beside its text and the cache
  // must be bypassed when the flag is set.
  bool damage = FFaults.Take(FaultKind::BadGzip, keys).has_value();
  std::optional<FaultRule> failure = FFaults.Take(FaultKind::JobFail, keys);

  // The task runs to its end here, on the request's thread, before the job is entered; the job
  // only delivers the finished text, with FSlowMs as its duration. A failure rule replaces the run
  // altogether, so the task then has no effect.
  if (asJob || failure || IsSlow(keys)) {
    std::string text;
    if (failure) {
      ServerError error;
      error.message =
          failure->text.empty() ? "Задание завершилось с ошибкой на сервере." : failure->text;
      text = ErrorResultText(error);
    } else {
      text = FRunner.Run(task, sessionId, keys.method, peer);
    }
    int jobId = FJobs.Start(sessionId, "Выполняется задача " + keys.TaskKey(), FSlowMs,
                            {std::move(text), zip, damage});
    // For job 17, job_start answers <JOB job_id="17"/>, while job_process answers the
    // kReplyJobStarted text followed by 17, which tells a client expecting a result to fetch it as
    // a job.
    return {asJob ? fmt::format("<JOB job_id=\"{}\"/>", jobId)
                  : fmt::format("{}{}", kReplyJobStarted, jobId)};
  }

  // A deliberately damaged reply stays out of this branch: once cached, it would be sent to every
  // client asking for the same chunk.
  if (!damage && keys.root == "CLIENTUPDATE" && FRunner.AnswersPlainly(keys)) {
    // A kept answer is sent without running the task, so the right is checked here.
    FRunner.RequireUpdateRight(sessionId, keys);
    const ClientUpdateService::Client client = ClientOf(sessionId, peer);
    if (std::optional<ClientUpdateService::Chunk> chunk = KeptAnswerKey(task, zip, client)) {
      // Equal requests share one encoded answer; an error text is sent but not kept.
      bool made = false;
      // Judged on the plain text, where an XML answer begins with '<'; after EncodeReply the bytes
      // may be packed and no longer show it. The second function therefore ignores the encoded
      // text it is given and returns this flag.
      bool answered = false;
      WireReply reply(FAnswers.Obtain(
          chunk->identity,
          [&] {
            std::string text = FRunner.Run(task, sessionId, keys.method, peer);
            made = true;
            answered = !text.empty() && text.front() == '<';
            return EncodeReply(std::move(text), zip, damage);
          },
          [&](const std::string&) { return answered; }));
      if (answered || !made) FClientUpdate.Sent(client, *chunk);
      return reply;
    }
  }
  return {EncodeReply(FRunner.Run(task, sessionId, keys.method, peer), zip, damage)};
}

// RunTask stores and KeptAnswer looks up under the key made here, so both must go through this
// method; a key built differently in one of them would never match. Empty when the task is not a
// request for a chunk that can be kept.
std::optional<ClientUpdateService::Chunk> AppServerCore::KeptAnswerKey(
    const XmlNode& task, bool zip, const ClientUpdateService::Client& client) {
  std::optional<ClientUpdateService::Chunk> chunk = FClientUpdate.ChunkOf(task, client);
  // Packed and plain answers to the same chunk are kept apart.
  if (chunk) chunk->identity += zip ? "|packed" : "|plain";
  return chunk;
}

ClientUpdateService::Client AppServerCore::ClientOf(int64_t sessionId, const std::string& peer) {
  return {sessionId, peer, FSessions.UserOf(sessionId)};
}

// Answers a chunk request from the cache alone, or returns nothing, and then the request has to go
// through Handle. It never runs a task and never waits for an answer being made: it uses Find and
// not Obtain. Each doubt, such as a body that does not decode, a closed session or a missing
// right, also returns nothing, so the refusal is worded in one place.
std::optional<WireReply> AppServerCore::KeptAnswer(const std::string& method,
                                                   const std::string& sessionId,
                                                   const std::string& body,
                                                   const std::string& peer) {
  // A request for a chunk is a short text; anything packed or long is not one.
  constexpr size_t kLongestChunkRequest = 4096;
  if (method != "job_process" || body.size() > kLongestChunkRequest) return std::nullopt;
  // Gates, fault rules and slow tasks can delay or change a reply and are not consulted below, so
  // the shortcut is closed as soon as one of them is configured.
  if (!FGate.Empty() || !FFaults.Empty() || !FSlowTasks.empty()) return std::nullopt;
  WireRequest request;
  XmlNode task;
  try {
    request = DecodeBinaryRequest(method, sessionId, body, FMaxBodyBytes);
    task = LoadXMLRoot(request.task);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  RequestKeys keys{request.method, task.Name(), TaskAction(task)};
  // The other CLIENTUPDATE actions take the long way, even when their answers are plain.
  if (keys.root != "CLIENTUPDATE" || keys.action != "get_file") return std::nullopt;
  const int64_t session = SessionOf(request.sessionId);
  std::string user;  // empty: the session is not open
  try {
    // Repeats the checks RunTask makes before its cache: control code, open session, update right.
    // A hit skips the task runner, so a check left out here would be left out altogether.
    if (!HasValidTrustCode(task)) return std::nullopt;
    user = FSessions.UserOf(session);
    if (user.empty()) return std::nullopt;
    // Asked by name, since the user was just looked up; the same name then goes into `client`.
    FRunner.RequireUpdateRightOf(user, keys);
  } catch (const ETaskRefused&) {
    return std::nullopt;  // Handle answers the refusal
  } catch (const ESharedStateError&) {
    return std::nullopt;  // and the shared-state engine's failure
  }
  if (!FRunner.AnswersPlainly(keys)) return std::nullopt;
  const ClientUpdateService::Client client{session, peer, std::move(user)};
  std::optional<ClientUpdateService::Chunk> chunk =
      KeptAnswerKey(task, WantsZipResult(task), client);
  if (!chunk) return std::nullopt;
  AnswerCache::Answer answer = FAnswers.Find(chunk->identity);
  if (!answer) return std::nullopt;
  // Counted only on a hit, with the same method and task names Answer would count. On a miss
  // Answer does the counting, so the request is not counted twice.
  FStats.Count({request.method, keys.TaskKey()});
  // A chunk sent from the cache is reported just as RunTask reports one, so the update service
  // learns of it on either way.
  FClientUpdate.Sent(client, *chunk);
  WireReply reply(std::move(answer));
  reply.keys = std::move(keys);
  reply.sessionId = request.sessionId;
  return reply;
}

// A task is counted when it is one of the served kinds or matches a selector from the options;
// other names sent by clients are left out of the statistics.
bool AppServerCore::CountsTask(const RequestKeys& keys) const {
  return IsServedTask(keys) ||
         std::any_of(FStatsTasks.begin(), FStatsTasks.end(),
                     [&](const std::string& selector) { return SelectorMatches(selector, keys); });
}

// With no selectors configured no task is slow, and job_process answers directly unless a failure
// rule applies.
bool AppServerCore::IsSlow(const RequestKeys& keys) const {
  return std::any_of(FSlowTasks.begin(), FSlowTasks.end(),
                     [&](const std::string& selector) { return SelectorMatches(selector, keys); });
}
