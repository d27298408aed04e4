/*
 * Decides what becomes of a job's server error, and separates warnings and hints from result
 * documents. An error passes through Handle to the handler for its code and, if still unhandled,
 * to the default one; a handler answers through the error's handled mark and the redo flag. The
 * handlers and the result functions reach the user only through the installed prompts. Prompts,
 * registry and the given-up note are process-wide and have no lock, which is why all of this
 * belongs to one thread.
 */
#include "jobs/NServerHandlers.h"

#include <algorithm>
#include <map>
#include <utility>

#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "jobs/NServerExec.h"
#include "jobs/NServerSession.h"
#include "launch/RunLog.h"
#include "platform/Errors.h"

namespace {

ServerErrorPrompts& Prompts() {
  static ServerErrorPrompts prompts;
  return prompts;
}

struct HandlerRegistry {
  // Keys are sign-extended 32-bit codes: E_ABORT is found under -2147467260, not under 2147500036.
  std::map<int64_t, TNServerResultHandlerProc> byCode;
  TNServerResultHandlerProc defaultHandler;
};

HandlerRegistry& Registry() {
  static HandlerRegistry registry;
  return registry;
}

// Releases the session's interactive lock when the handler is done, also
// when a step failed.
class InteractiveLock {
 public:
  // Takes over a lock that is already held and does not acquire one. Create it only after
  // AcquireInteractive answered true, or the destructor releases a lock held by someone else.
  explicit InteractiveLock(INServerSession& session) : FSession(session) {}
  ~InteractiveLock() { FSession.EnableInteractive(); }
  // A copy would release the same lock a second time.
  InteractiveLock(const InteractiveLock&) = delete;
  InteractiveLock& operator=(const InteractiveLock&) = delete;

 private:
  INServerSession& FSession;
};

// What the error dialog answers when nobody can be asked: "Нет".
constexpr int kRefusedAnswer = 2;

// The text of the reconnect question (string resources 65077 and 65078).
constexpr const char* kNoConnectionText = "Нет соединения с сервером приложений.";
constexpr const char* kTryReconnectText = "Попробовать восстановить?";

// Collects the text content of each child node of `list` into `entries`,
// each text once.
void CollectEntries(const XmlNode& list, std::vector<std::string>& entries) {
  // Goes through all child nodes, not just elements, so text written straight into the list counts
  // as an entry too.
  for (const XmlNode& entry : list.ChildNodes()) {
    std::string text = entry.Text();
    // Keeps the order of first appearance: A, B, A gives A, B. The caller passes the same vector
    // for each answer, so repeats across answers are dropped as well.
    if (std::find(entries.begin(), entries.end(), text) == entries.end()) {
      entries.push_back(std::move(text));
    }
  }
}

}  // namespace

namespace {

// Stays set until it is cleared explicitly; a later successful reconnect does not reset it.
bool& GivenUp() {
  static bool givenUp = false;
  return givenUp;
}

}  // namespace

// ---- Prompts ----

ServerErrorPrompts SetServerErrorPrompts(ServerErrorPrompts prompts) {
  // Replaces the whole set, so to change one member start from a copy of the current prompts. The
  // returned set can be passed back later to restore it.
  return std::exchange(Prompts(), std::move(prompts));
}

const ServerErrorPrompts& GetServerErrorPrompts() { return Prompts(); }

// ---- TNServerErrorHandlers ----

void TNServerErrorHandlers::RegisterHandler(int64_t ACode, TNServerResultHandlerProc AHandler) {
  // On a duplicate, emplace leaves the registered handler in place, so the failure changes
  // nothing.
  if (!Registry().byCode.emplace(ACode, std::move(AHandler)).second) {
    throw Exception("Duplicates not allowed");
  }
}

void TNServerErrorHandlers::SetDefaultHandler(TNServerResultHandlerProc AHandler) {
  Registry().defaultHandler = std::move(AHandler);
}

// Drops the default handler too, but leaves the prompts and the given-up note alone.
void TNServerErrorHandlers::Clear() { Registry() = HandlerRegistry(); }

void TNServerErrorHandlers::Handle(const INServerJobPtr& AJob, const INServerErrorPtr& AError,
                                   bool& Redo) {
  Redo = false;
  const HandlerRegistry& registry = Registry();
  const auto found = registry.byCode.find(static_cast<int64_t>(AError->GetCode()));
  if (found != registry.byCode.end()) {
    // A copy, so that a handler which clears the registry does not destroy the function that is
    // running.
    const TNServerResultHandlerProc handler = found->second;
    if (handler) handler(AJob, AError, Redo);
  }
  // Only the handled mark counts here. A code handler that sets Redo but leaves the error
  // unhandled still passes it to the default handler.
  if (AError->GetHandled()) return;
  const TNServerResultHandlerProc defaultHandler = registry.defaultHandler;
  if (defaultHandler) defaultHandler(AJob, AError, Redo);
}

// A second call already fails at its first line, before the default handler is touched; call Clear
// first to register again.
void TNServerErrorHandlers::RegisterStandardHandlers() {
  RegisterHandler(kCloseProgramErrorCode, CloseHandler);
  RegisterHandler(E_ABORT, ReconnectHandler);
  SetDefaultHandler(IgnorableErrorHandler);
}

void TNServerErrorHandlers::IgnorableErrorHandler(const INServerJobPtr& job,
                                                  const INServerErrorPtr& error, bool& redo) {
  if (!error->GetIgnorable()) return;
  // Copied: a prompt may install other prompts while it runs.
  const auto showServerError = GetServerErrorPrompts().ShowServerError;
  const int answer = showServerError ? showServerError(*error) : kRefusedAnswer;
  if (answer == kIgnoreAnswerYes || answer == kIgnoreAnswerYesToAll) {
    // The ignore list has to be in the task before the redo, or the next run would send the same
    // document and meet the same error. Answer 6 passes false and keeps the parameters, 14 passes
    // true and writes codes only.
    error->AssignIgnoreParams(job, answer == kIgnoreAnswerYesToAll);
    redo = true;
  }
  error->SetHandled(true);
}

void TNServerErrorHandlers::CloseHandler(const INServerJobPtr& job, const INServerErrorPtr& error,
                                         bool&) {
  INServerSession* session = job ? job->GetServer() : nullptr;
  // Returning here leaves the error unhandled, so Handle goes on to the default handler.
  if (!session || !session->AcquireInteractive()) return;
  InteractiveLock lock(*session);
  const auto closeMainWindow = GetServerErrorPrompts().CloseMainWindow;
  if (closeMainWindow) closeMainWindow();
  error->SetHandled(true);
}

void TNServerErrorHandlers::ReconnectHandler(const INServerJobPtr& job,
                                             const INServerErrorPtr& error, bool& redo) {
  INServerSession* session = job ? job->GetServer() : nullptr;
  // AcquireInteractive comes last because it takes the lock: a return after it, without
  // InteractiveLock in place, would never release it.
  if (!session || !session->Active() || !session->AcquireInteractive()) return;
  InteractiveLock lock(*session);
  const auto confirm = GetServerErrorPrompts().Confirm;
  const std::string question = std::string(kNoConnectionText) + "\r\r" + kTryReconnectText;
  // A missing prompt counts as No. If the question raises, the error is neither noted as given up
  // nor marked handled, but the lock is still released.
  if (confirm && confirm(question)) redo = true;
  if (!redo) {
    // Set before the log is written, so the note stands even if writing fails.
    GivenUp() = true;
    WriteLog("ENError: " + error->GetMessage());
  }
  error->SetHandled(true);
}

bool ServerConnectionGivenUp() { return GivenUp(); }

void ClearServerConnectionGivenUp() { GivenUp() = false; }

// ---- Result documents ----

std::string MessageListText(const std::vector<std::string>& entries) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) {
    // One entry "a" gives "a" and a line end without a number; "a" and "b" give "1. a" and "2. b",
    // each with its line end.
    if (entries.size() > 1) text += IntToStr(static_cast<int64_t>(i + 1)) + ". ";
    text += entries[i] + "\r\n";
  }
  return text;
}

XmlNode ParseResultDocument(const std::string& text, std::string& warnings, std::string& hints) {
  // Cleared before parsing, so a failure does not leave the lists of an earlier answer behind.
  warnings.clear();
  hints.clear();
  if (text.empty()) return XmlNode::NewDocument();
  XmlNode root = LoadXMLElement(text, true);
  XmlNode document = root.OwnerDocument();

  std::vector<std::string> warningList;
  std::vector<std::string> hintList;
  XmlNode answer = SameTextAscii(root.Name(), "TASK") ? FirstChildElement(root) : root;
  // For a root that is not TASK, the walk goes on to what follows the root, such as a comment,
  // which the element check skips.
  for (; answer; answer = answer.NextSibling()) {
    if (!answer.IsElement()) continue;
    XmlNode lastWarnings;
    XmlNode lastHints;
    for (XmlNode child : ChildElements(answer)) {
      if (SameTextAscii(child.Name(), "WARNINGS")) {
        CollectEntries(child, warningList);
        lastWarnings = child;
      } else if (SameTextAscii(child.Name(), "HINTS")) {
        CollectEntries(child, hintList);
        lastHints = child;
      }
    }
    // Removed only after the loop, so the children are not changed while they are visited. With
    // two WARNINGS children both are read, but the first stays in the document.
    if (lastWarnings) answer.RemoveChild(lastWarnings);
    if (lastHints) answer.RemoveChild(lastHints);
  }
  warnings = MessageListText(warningList);
  hints = MessageListText(hintList);
  return document;
}

XmlNode LoadResultDocument(const std::string& text) {
  std::string warnings;
  std::string hints;
  XmlNode document = ParseResultDocument(text, warnings, hints);
  // The whole set is copied, so both notices come from the same prompts even if the warning dialog
  // installs others.
  const ServerErrorPrompts prompts = GetServerErrorPrompts();
  if (!warnings.empty() && prompts.ShowWarning) prompts.ShowWarning(warnings);
  if (!hints.empty() && prompts.ShowInformation) prompts.ShowInformation(hints);
  return document;
}

std::string ResultXMLText(const std::string& text) { return LoadResultDocument(text).Xml(); }

// The answer is returned as received, with its warnings and hints still inside; LoadResultDocument
// can take them out later.
std::string ExecXMLTask(const std::string& text) {
  XmlNode root = LoadXMLRoot(text);
  return GetNServerTaskIntf(root)->ExecText(true, kExecDefaultFlags);
}

std::string ErrorMessageOf(const std::exception& error) {
  // ENError is itself an Exception, so it must be tested first. For an error built from a server
  // document, Message is the whole raw text, while Msg prefers the message proper.
  if (const auto* nerror = dynamic_cast<const ENError*>(&error)) return nerror->Msg();
  if (const auto* exception = dynamic_cast<const Exception*>(&error)) return exception->Message();
  return error.what();
}
