/*
 * Turns a task element into an answer tree, or a failure into a result text. Run sends a TASK root
 * to RunItems, which calls RunElement for its children, and hands other roots straight to
 * RunElement. RunElement keeps a fixed order: configured faults, access rights where the procedure
 * has them, the procedure itself, then notes. Below Run, failures travel as exceptions; RunItems
 * catches those of its items and Run the rest. The fields hold nothing about a single task, so the
 * session id, peer and ignore list are passed along as arguments.
 */
#include "appserver/TaskRunner.h"

#include <fmt/format.h>

#include <algorithm>

#include "appserver/ErrorDocument.h"
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"

namespace {

// The order in which faults are tried: when several match one task, the first kind listed here
// decides the error. A kind missing from this list is neither raised by ApplyErrorFaults nor seen
// by AnswersPlainly.
constexpr FaultKind kErrorFaults[] = {FaultKind::Code8,     FaultKind::Abort, FaultKind::Error,
                                      FaultKind::Exception, FaultKind::Orv,   FaultKind::Ignorable};

ServerError FaultError(const FaultRule& rule) {
  ServerError error;
  switch (rule.kind) {
    case FaultKind::Code8:
      error.code = refusal::kCloseClient;
      error.message = "Работа с сервером приложений завершена по требованию сервера.";
      break;
    case FaultKind::Abort:
      error.code = refusal::kConnectionLost;
      error.message = "Соединение сервера приложений с базой данных потеряно.";
      break;
    case FaultKind::Orv:
      return MakeOrvError(static_cast<int>(rule.code), rule.text);
    case FaultKind::Ignorable:
      error.code = rule.code;
      error.message = fmt::format("Нарушено условие {} для параметра «{}».", rule.code, rule.text);
      error.alterMsg = "Условие можно пропустить: повторите задачу, игнорируя его.";
      error.params = rule.text;
      error.ignorable = true;
      // Names the case in the terms IsIgnored compares, code as decimal text and parameter, so a
      // client can repeat the task with an ignore_exception child that matches it.
      error.ignoreCases.push_back({std::to_string(rule.code), rule.text});
      break;
    case FaultKind::Exception:
      error.form = ErrorForm::Exception;
      error.message = rule.text;
      break;
    default:
      error.message = rule.text;
      break;
  }
  return error;
}

}  // namespace

ServerError ExceptionError(const std::exception& failure) {
  ServerError error;
  error.form = ErrorForm::Exception;
  error.message = failure.what();
  return error;
}

TaskRunner::TaskRunner(const AppServerOptions& options, SessionRegistry& sessions, JobTable& jobs,
                       FaultBook& faults, ClientUpdateService& clientUpdate,
                       DataSetService* dataSets, const AccessRights& rights,
                       const ClientCertificateCheck* certificates)
    : FCertificates(certificates),
      FRights(rights),
      FWarnings(options.warnings),
      FHints(options.hints),
      FSessions(sessions),
      FJobs(jobs),
      FFaults(faults),
      FClientUpdate(clientUpdate),
      FDataSets(dataSets) {}

// Root and action must both fit. A logout is not among these tasks, since it closes a session that
// already exists.
bool TaskRunner::IsLoginTask(const RequestKeys& keys) {
  if (keys.root == "PUBLIC") return keys.action == "verify_cert";
  return keys.root == "SESSIONPROVIDER" && (keys.action == "check_sessions_count" ||
                                            keys.action == "login" || keys.action == "crtlogin");
}

std::string TaskRunner::Run(const XmlNode& task, int64_t sessionId, const std::string& method,
                            const std::string& peer) {
  try {
    if (task.Name() == "TASK") {
      // These are the faults aimed at the TASK document as a whole; one raised here stops it
      // before any item runs. For other roots RunElement does this step, so it is not repeated
      // below.
      ApplyErrorFaults({method, task.Name(), TaskAction(task)}, ReadIgnoreEntries(task));
      return RunItems(task, sessionId, method, peer).Xml();
    }
    return RunElement(task, ReadIgnoreEntries(task), sessionId, method, peer).Xml();
  } catch (const ETaskRefused& refused) {
    // A refusal brings its own ServerError, with code and form, which the general handler below
    // would reduce to a message.
    return ErrorResultText(refused.Error());
  } catch (const std::exception& failure) {
    return ErrorResultText(ExceptionError(failure));
  }
}

// Judges one set of keys. The items of a TASK document have keys of their own, so a result for the
// TASK root says nothing about them. An ignorable fault counts even if the task lists it to be
// skipped.
bool TaskRunner::AnswersPlainly(const RequestKeys& keys) const {
  for (FaultKind kind : kErrorFaults) {
    if (FFaults.Peek(kind, keys)) return false;
  }
  auto matches = [&](const NoteRule& rule) { return SelectorMatches(rule.selector, keys); };
  return std::none_of(FWarnings.begin(), FWarnings.end(), matches) &&
         std::none_of(FHints.begin(), FHints.end(), matches);
}

XmlNode TaskRunner::RunItems(const XmlNode& task, int64_t sessionId, const std::string& method,
                             const std::string& peer) {
  // The ignore list comes from the TASK root and serves every item; ignore_exception children
  // inside an item are not consulted.
  std::vector<IgnoreEntry> ignored = ReadIgnoreEntries(task);
  XmlNode answer = NewXMLRoot("TASK");
  for (XmlNode item : ChildElements(task)) {
    if (item.Name() == "ignore_exception") continue;
    ServerError failure;
    try {
      // RunElement finishes before anything is appended, so an item that throws leaves no partial
      // answer behind.
      XmlNode done = answer.AppendCopy(RunElement(item, ignored, sessionId, method, peer));
      done.SetAttribute("completed", "true");
      continue;
    } catch (const ETaskRefused& refused) {
      failure = refused.Error();
    } catch (const std::exception& error) {
      failure = ExceptionError(error);
    }
    XmlNode failed = answer.AppendChild(item.Name());
    failed.SetAttribute("completed", "false");
    SetChildCData(failed, "errStr", ErrorDocumentXml(failure));
    // Items completed earlier stay in the answer and keep their effects; nothing is undone here.
    break;
  }
  return answer;
}

XmlNode TaskRunner::RunElement(const XmlNode& element, const std::vector<IgnoreEntry>& ignored,
                               int64_t sessionId, const std::string& method,
                               const std::string& peer) {
  RequestKeys keys{method, element.Name(), TaskAction(element)};
  // Faults come before the procedure, so a task refused by one has changed nothing through its
  // handler.
  ApplyErrorFaults(keys, ignored);
  XmlNode answer;
  if (keys.root == "SESSIONPROVIDER") {
    answer = SessionProvider(element, sessionId, peer);
  } else if (keys.root == "PUBLIC") {
    answer = Public(element);
  } else if (keys.root == "CLIENTUPDATE") {
    RequireUpdateRight(sessionId, keys);
    answer = FClientUpdate.Handle(element, {sessionId, peer, FSessions.UserOf(sessionId)});
  } else if (keys.root == "DATASETFETCH") {
    // Checked before the right, so a server without data providers gives the same refusal to every
    // user. A missing providerName is then checked as an empty name.
    DataSetService& dataSets = DataSets();
    RequireReadRight(sessionId, element.GetAttribute("providerName").value_or(""));
    answer = dataSets.HandleTask(element);
  } else {
    // A TASK nested in another TASK also lands here and is echoed, not run item by item.
    answer = EchoAnswer(element);
  }
  // Reached on success alone: a refused element carries no notes.
  AddNotes(answer, keys);
  return answer;
}

DataSetService& TaskRunner::DataSets() const {
  if (!FDataSets) {
    Refuse(refusal::kBadRequest, "На этом сервере нет поставщиков данных.");
  }
  return *FDataSets;
}

void TaskRunner::ApplyErrorFaults(const RequestKeys& keys,
                                  const std::vector<IgnoreEntry>& ignored) {
  for (FaultKind kind : kErrorFaults) {
    if (kind == FaultKind::Ignorable) {
      // An ignorable fault is looked at first and thrown only if the task does not skip it. With
      // code 100 and text P, an entry with id 100 and either no param or param P lets the task go
      // on to the next kind.
      std::optional<FaultRule> rule = FFaults.Peek(kind, keys);
      if (rule && !IsIgnored(ignored, std::to_string(rule->code), rule->text)) {
        throw ETaskRefused(FaultError(*rule));
      }
    } else if (std::optional<FaultRule> rule = FFaults.Take(kind, keys)) {
      throw ETaskRefused(FaultError(*rule));
    }
  }
}

void TaskRunner::RequireUpdateRight(int64_t sessionId, const RequestKeys& keys) const {
  RequireUpdateRightOf(FSessions.UserOf(sessionId), keys);
}

void TaskRunner::RequireUpdateRightOf(const std::string& user, const RequestKeys& keys) const {
  if (FRights.MayUpdate(user)) return;
  Refuse(refusal::kNoRight, fmt::format("У пользователя '{}' нет права получать обновления ({}).",
                                        user, keys.TaskKey()));
}

void TaskRunner::RequireReadRight(int64_t sessionId, const std::string& provider) const {
  const std::string user = FSessions.UserOf(sessionId);
  if (FRights.MayRead(user, provider)) return;
  Refuse(
      refusal::kNoRight,
      fmt::format("У пользователя '{}' нет права читать провайдер данных '{}'.", user, provider));
}

// Both crtlogin and verify_cert get the checker here, so both are refused in the same way when
// there is none.
const ClientCertificateCheck& TaskRunner::Certificates() const {
  if (FCertificates == nullptr) {
    Refuse(refusal::kBadCredentials,
           "Вход по сертификату на этом сервере не настроен (нет центра сертификации клиентов).");
  }
  return *FCertificates;
}

XmlNode TaskRunner::SessionProvider(const XmlNode& task, int64_t sessionId,
                                    const std::string& peer) {
  std::string action = TaskAction(task);
  std::string login = task.GetAttribute("LOGIN").value_or("");
  XmlNode answer = NewXMLRoot("SESSIONPROVIDER");
  if (action == "check_sessions_count") {
    answer.SetAttribute("session_already_exists", FSessions.HasOpenSession(login) ? "1" : "0");
    answer.SetAttribute("can_overwrite_session", "1");
  } else if (action == "login") {
    int64_t id = FSessions.Login(login, task.GetAttribute("PASSWORD").value_or(""),
                                 task.GetAttribute("NEW_PASSWORD").value_or(""), peer);
    answer.SetAttribute("SESSION_ID", id);
  } else if (action == "crtlogin") {
    // The session belongs to the user the verified certificate names, never to a LOGIN
    // that differs from it.
    const std::string user = Certificates().VerifyLogin(
        task.GetAttribute("CERTIFICATE").value_or(""), task.GetAttribute("KEYPHRASE").value_or(""),
        task.GetAttribute("SIGNEDPHRASE").value_or(""));
    // An absent or empty LOGIN is accepted, and the certificate alone decides the user. The
    // comparison stands before the session is opened, so a mismatch leaves no session behind.
    if (!login.empty() && LowerCaseAscii(login) != LowerCaseAscii(user)) {
      Refuse(refusal::kBadCredentials,
             fmt::format("Сертификат выдан пользователю '{}', а не '{}'.", user, login));
    }
    answer.SetAttribute("SESSION_ID", FSessions.OpenCertificateSession(user, peer));
    answer.SetAttribute("USER_NAME", user);
  } else if (action == "logout") {
    std::string target = task.GetAttribute("SESSION_ID").value_or("");
    // The id must be the exact decimal text of the caller's own session: for session 42, "42"
    // passes while "042" and an empty value are refused.
    if (target != std::to_string(sessionId)) {
      Refuse(refusal::kInvalidSession,
             fmt::format("Нельзя закрыть чужую сессию: {}", target.empty() ? "(пусто)" : target));
    }
    // Everything kept per session is released here under the same id, so a new holder of session
    // data needs its call here too. If Logout throws, the two calls after it do not run.
    FSessions.Logout(sessionId);
    FJobs.DropSession(sessionId);
    FClientUpdate.SessionEnded(sessionId);
  } else {
    Refuse(refusal::kBadRequest, fmt::format("Неизвестное действие SESSIONPROVIDER: '{}'", action));
  }
  return answer;
}

XmlNode TaskRunner::Public(const XmlNode& task) {
  if (TaskAction(task) != "verify_cert") {
    Refuse(refusal::kBadRequest,
           fmt::format("Неизвестное действие PUBLIC: '{}'", TaskAction(task)));
  }
  // The answer is built once Verify has returned. A failed check has to show as an exception, for
  // there is no answer with verified="0".
  Certificates().Verify(task.GetAttribute("cert").value_or(""));
  XmlNode answer = NewXMLRoot("PUBLIC");
  answer.SetAttribute("verified", "1");
  return answer;
}

void TaskRunner::AddNotes(XmlNode& answer, const RequestKeys& keys) const {
  auto add = [&](const std::vector<NoteRule>& rules, const char* listName, const char* itemName) {
    // Stays null until a rule matches, so an answer without matching notes gets no empty list. Two
    // matching warnings share one WARNINGS element.
    XmlNode list;
    for (const NoteRule& rule : rules) {
      if (!SelectorMatches(rule.selector, keys)) continue;
      if (!list) list = answer.AppendChild(listName);
      list.AppendChild(itemName).SetText(rule.text);
    }
  };
  add(FWarnings, "WARNINGS", "WARNING");
  add(FHints, "HINTS", "HINT");
}
