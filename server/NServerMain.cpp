/*
 * Opens and closes a session with the application server, and passes jobs, metadata requests and
 * fetches over the one transport it holds. Both ways of opening connect the transport, check for a
 * session that already exists, run a login task, hand the returned identifier to the transport and
 * only then mark the session active. Closing goes the other way: a logout task first, then the
 * disconnect. The transport pointer is shared between threads, so it is copied under a mutex and
 * used through the copy. At the end stands the process-wide session, which a caller may replace.
 */
#include "server/NServerMain.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "common/DateUtils.h"
#include "common/IniFile.h"
#include "common/MD5Digest.h"
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "common/protocol/ListText.h"
#include "jobs/MainThread.h"
#include "jobs/NError.h"
#include "jobs/NServerResult.h"
#include "jobs/ThreadPool.h"
#include "launch/RunLog.h"
#include "server/ClientIniParams.h"
#include "server/KsComObj.h"
#include "server/NServerConn.Corba.h"
#include "server/NServerConn.Http.h"

namespace {

constexpr char kServerSection[] = "SERVER";
constexpr char kSessionProvider[] = "SESSIONPROVIDER";
// Kept in lower case because OpenNoBody compares it with the lower-cased name of the open session.
constexpr char kAnonymousUser[] = "nobody";

// String resources 64825 and 64826.
constexpr char kSessionExistsNoLogin[] =
    "Для пользователя с {} '{}' уже существует открытая сессия. Вход в систему невозможен.";
// Filled with the same two arguments as the text above, in the same order: the word for login or
// certificate, then the login or serial number.
constexpr char kSessionExistsConfirm[] =
    "Для пользователя с {} '{}' уже существует открытая сессия, которая будет закрыта в случае "
    "создания новой. Продолжить с закрытием старой сессии?";

// Writes the system's own error to the run log, then raises it.
[[noreturn]] void RaiseLogged(const ENError& error) {
  LogException(error);
  throw error;
}

// A flag of section SERVER: empty gives true, otherwise "TRUE" in any case.
bool ReadFlag(const IniFile* settings, const char* key) {
  const std::string text = ReadConnectionSetting(settings, kServerSection, key);
  // Only an empty value or "TRUE" turns the flag on: "true" gives true, while "1" or "yes" gives
  // false.
  return text.empty() || UpperCaseAscii(text) == "TRUE";
}

// Holds one callback for all TNServer objects. A function-local static exists from the first call
// on, so it can be installed at any point of start-up. It begins empty, and CheckSessions tests
// for that before calling it.
TNServer::TConfirmProc& ConfirmProc() {
  static TNServer::TConfirmProc confirm;
  return confirm;
}

}  // namespace

TNServer::TNServer() = default;

TNServer::~TNServer() {
  try {
    Done();
  } catch (...) {
    // Close(false) swallows logout failures; nothing else may leave a destructor.
  }
}

std::string TNServer::GetServerMode(const IniFile* settings) {
  return UpperCaseAscii(ReadConnectionSetting(settings, kServerSection, "ServerMode"));
}

void TNServer::Init(INServerConnectionPtr intf) {
  // Must run before the lock is taken: Done locks the same mutex, which is not recursive, and its
  // logout needs the old transport still in place.
  Done();
  std::lock_guard lock(FIntfLock);
  FIntf = std::move(intf);
}

void TNServer::Init(const IniFile* settings) {
  const std::string mode = GetServerMode(settings);
  if (mode == "HTTP") {
    // The new transport is built before the inner Init closes the old session, so a constructor
    // that throws leaves the current session and transport untouched.
    Init(std::make_shared<TfxHTTPConnection>(settings));
  } else {
    Init(std::make_shared<TCorbaIntf>(settings));
  }
  // Read after the switch, so the old session is closed under the flags it was running with.
  FClientCompression = ReadFlag(settings, "ClientCompression");
  FServerCompression = ReadFlag(settings, "ServerCompression");
  FInteractive = ReadFlag(settings, "Interactive");
}

void TNServer::Done() {
  Close(false);
  // Declared outside the locked block so that, if this is the last reference, the transport is
  // destroyed after the mutex is released and other threads are not held up by it.
  INServerConnectionPtr released;
  {
    std::lock_guard lock(FIntfLock);
    released = std::move(FIntf);
  }
}

INServerConnectionPtr TNServer::Intf() const {
  INServerConnectionPtr intf;
  {
    std::lock_guard lock(FIntfLock);
    intf = FIntf;
  }
  // The returned copy lives to the end of the caller's full expression, so in
  // Intf()->ProcessJob(...) the transport outlasts the call even if FIntf is cleared meanwhile.
  if (!intf) throw Exception("Server connection is not initialized");
  return intf;
}

bool TNServer::Initialized() const {
  std::lock_guard lock(FIntfLock);
  return FIntf != nullptr;
}

std::string TNServer::ConnectionMode() const {
  // Takes its own copy instead of calling Intf(), which throws when there is no transport; here
  // that case is an ordinary answer.
  INServerConnectionPtr intf;
  {
    std::lock_guard lock(FIntfLock);
    intf = FIntf;
  }
  return intf ? intf->GetConnectionMode() : std::string();
}

void TNServer::CheckInit() const {
  if (!Initialized()) throw Exception("Server connection is not initialized");
}

void TNServer::CheckActive() const {
  if (!FActive) throw ENError("Server connection not active", -1);
}

void TNServer::CheckInactive() const {
  if (FActive) throw ENError("Server connection already active", -1);
}

std::string TNServer::PasswordDigest(const std::string& password) {
  return "ver3:" + MD5Hex(password, true);
}

TNServer::TConfirmProc TNServer::SetConfirmProc(TConfirmProc confirm) {
  return std::exchange(ConfirmProc(), std::move(confirm));
}

INServerTaskPtr TNServer::NewTask(const std::string& provider, const std::string& action) {
  // Passing this ties the task to this session; a task made without a session would run on the
  // process-wide one, which is wrong for a second session.
  return GetNServerTaskIntf(this, kProcTypeProcedure, provider, action);
}

// ---- Opening and closing ----

void TNServer::Open(const std::string& userName, const std::string& password, int64_t budgetID,
                    TDateTime workDate) {
  Open(userName, password, std::string(), budgetID, workDate);
}

void TNServer::Open(const std::string& userName, const std::string& password,
                    const std::string& newPassword, int64_t budgetID, TDateTime workDate) {
  CheckInactive();
  // Stands outside the try block: before Connect there is no login to abandon, so a failure here
  // goes straight to the caller.
  if (!Initialized()) Init(static_cast<const IniFile*>(nullptr));
  try {
    // The order matters: the check and the login are tasks that travel over the connected
    // transport, and SetSessionID needs the FSessionID that Login stores.
    Intf()->Connect(userName, false);
    CheckSessions(userName, std::string(), std::string());
    Login(userName, password, newPassword, budgetID, workDate);
    Intf()->SetSessionID(FSessionID);
    // Set last, so that a failure in any earlier step leaves the session inactive and a later
    // Close does not try to log out.
    FActive = true;
  } catch (...) {
    // AbandonLogin is noexcept, so the rethrow below passes on the original error, including the
    // EAbort of a declined question.
    AbandonLogin();
    throw;
  }
}

void TNServer::OpenCert(const std::string& userName, const std::string& keyPhrase,
                        const std::string& signedPhrase, const std::string& certSN,
                        const std::string& certIssuerSN, const std::string& certEncodedBlob,
                        int64_t budgetID, TDateTime workDate) {
  CheckInactive();
  if (!Initialized()) Init(static_cast<const IniFile*>(nullptr));
  try {
    Intf()->Connect(userName, true);
    VerifyCertificate(certEncodedBlob);
    // The empty login makes CheckSessions word its messages for a certificate and name certSN.
    CheckSessions(std::string(), certSN, certIssuerSN);
    LoginByCertificate(userName, keyPhrase, signedPhrase, certSN, certIssuerSN, certEncodedBlob,
                       budgetID, workDate);
    Intf()->SetSessionID(FSessionID);
    FActive = true;
  } catch (...) {
    AbandonLogin();
    throw;
  }
}

void TNServer::OpenNoBody() {
  if (FActive && LowerCaseAscii(FUserName) == kAnonymousUser) return;
  // Open refuses to run on an active session, so another user's session is closed first; a failed
  // logout does not stop the anonymous one from opening.
  Close(false);
  // floor drops the time of day: 45000.75 becomes 45000, the start of the same day.
  Open(kAnonymousUser, std::string(), 0, std::floor(platform::Now()));
}

void TNServer::AbandonLogin() noexcept {
  // Only this flag is reset. FSessionID, FUserName and the other login values may remain from an
  // earlier or half-finished login, so they mean something only while FActive is true.
  FActive = false;
  try {
    INServerConnectionPtr intf;
    {
      std::lock_guard lock(FIntfLock);
      intf = FIntf;
    }
    if (intf) intf->Disconnect();
  } catch (...) {
    // The login's own error is the one the caller needs to see.
  }
}

void TNServer::Close(bool raiseMode) {
  // Makes repeated calls harmless, which Done and the destructor rely on.
  if (!FActive) return;
  std::exception_ptr failure;
  // Raises the lock count so that AcquireInteractive fails while the logout task runs;
  // EnableInteractive below takes it back on the failure paths too, as both try blocks catch
  // everything.
  DisableInteractive();
  try {
    Intf()->BeforeLogout();
    Logout();
  } catch (const std::exception& error) {
    WriteLog(std::string("NServer logout error: ") + error.what());
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // Has a try block of its own so that the transport is disconnected even after a failed logout.
    Intf()->Disconnect();
  } catch (...) {
    // The first failure wins: a disconnect error is kept only when the logout went through.
    if (!failure) failure = std::current_exception();
  }
  EnableInteractive();
  FActive = false;
  if (failure && raiseMode) std::rethrow_exception(failure);
}

// ---- Session tasks ----

void TNServer::CheckSessions(const std::string& login, const std::string& certSN,
                             const std::string& certIssuerSN) {
  INServerTaskPtr task = NewTask(kSessionProvider, "check_sessions_count");
  task->SetAttribute("LOGIN", login);
  task->SetAttribute("CERTSN", certSN);
  task->SetAttribute("CERTISSUERSN", certIssuerSN);
  const XmlNode root = task->ExecXML();

  std::string exists;
  GetAttrStr(root, "session_already_exists", exists);
  // Any value but "1", an empty one included, counts as no conflict and lets the login go on.
  if (exists != "1") return;

  // Callers pass either a login or a certificate's numbers. Login "user1" gives "логином 'user1'"
  // in the message; an empty login gives "сертификатом" and the serial number.
  const bool byLogin = !login.empty();
  const std::string kind = byLogin ? "логином" : "сертификатом";
  const std::string& name = byLogin ? login : certSN;
  std::string canOverwrite;
  GetAttrStr(root, "can_overwrite_session", canOverwrite);
  // Only "0" forbids the login outright; every other value leads to the question. On Yes nothing
  // is closed here: the function returns and the caller continues with the login.
  if (canOverwrite == "0") {
    RaiseLogged(ENError(fmt::format(kSessionExistsNoLogin, kind, name), -1));
  }
  const std::string question = fmt::format(kSessionExistsConfirm, kind, name);
  // Without a way to ask, the old session is kept: nobody agreed to close it.
  const bool yes = ConfirmProc() && ConfirmProc()(question);
  if (!yes) throw EAbort();
}

void TNServer::Login(const std::string& userName, const std::string& password,
                     const std::string& newPassword, int64_t budgetID, TDateTime workDate) {
  INServerTaskPtr task = NewTask(kSessionProvider, "login");
  task->SetAttribute("LOGIN", userName);
  task->SetAttribute("PASSWORD", PasswordDigest(password));
  // Sent only when given, since the digest of an empty text is not empty and would look like a
  // real new password.
  if (!newPassword.empty()) task->SetAttribute("NEW_PASSWORD", PasswordDigest(newPassword));
  task->SetAttribute("BUDGET_ID", IntToStr(budgetID));
  task->SetAttribute("CURDATE", DateTimeToISO(workDate));
  const XmlNode root = task->ExecXML();

  Variant sessionID;
  GetAttr(root, "SESSION_ID", sessionID);
  // The fields change only after the task has succeeded and the identifier has been converted, so
  // a refused login leaves the earlier values in place.
  FSessionID = sessionID.ToInt64();
  FUserName = userName;
  FBudget_ID = budgetID;
  FWorkDate = workDate;
}

void TNServer::VerifyCertificate(const std::string& certEncodedBlob) {
  INServerTaskPtr task = NewTask("PUBLIC", "verify_cert");
  task->SetAttribute("signFormat", "0");
  task->SetAttribute("cert", certEncodedBlob);
  // The reply text is dropped; the login stops here only if the execution throws.
  task->ExecText();
}

void TNServer::LoginByCertificate(const std::string& userName, const std::string& keyPhrase,
                                  const std::string& signedPhrase, const std::string& certSN,
                                  const std::string& certIssuerSN,
                                  const std::string& certEncodedBlob, int64_t budgetID,
                                  TDateTime workDate) {
  INServerTaskPtr task = NewTask(kSessionProvider, "crtlogin");
  task->SetAttribute("LOGIN", userName);
  task->SetAttribute("KEYPHRASE", keyPhrase);
  task->SetAttribute("SIGNEDPHRASE", signedPhrase);
  task->SetAttribute("CERTSN", certSN);
  task->SetAttribute("CERTISSUERSN", certIssuerSN);
  task->SetAttribute("CERTIFICATE", certEncodedBlob);
  task->SetAttribute("BUDGET_ID", IntToStr(budgetID));
  task->SetAttribute("CURDATE", DateTimeToISO(workDate));
  const XmlNode root = task->ExecXML();

  Variant sessionID;
  GetAttr(root, "SESSION_ID", sessionID);
  FSessionID = sessionID.ToInt64();
  std::string returnedName;
  GetAttrStr(root, "USER_NAME", returnedName);
  FUserName = returnedName;
  FBudget_ID = budgetID;
  FWorkDate = workDate;
}

void TNServer::Logout() {
  // Needs the transport still connected and FSessionID still set, which is why Close calls it
  // before Disconnect.
  INServerTaskPtr task = NewTask(kSessionProvider, "logout");
  task->SetAttribute("SESSION_ID", IntToStr(FSessionID));
  task->ExecText();
}

// ---- Interactive lock ----

bool TNServer::AcquireInteractive() {
  // Unlike DisableInteractive, this does not nest. From 0 the first call sets 1 and returns true;
  // a second call returns false until EnableInteractive brings the count back to 0.
  if (FInteractiveLockCount != 0) return false;
  FInteractiveLockCount = 1;
  return true;
}

// ---- Job operations ----

std::string TNServer::ProcessJob(const std::string& task) {
  // The compression flag is read for each request, so a change applies from the next job on.
  return Intf()->ProcessJob(task, FClientCompression);
}

int32_t TNServer::StartJob(const std::string& task) { return Intf()->StartJob(task); }

bool TNServer::CancelJob(int32_t jobID) { return Intf()->CancelJob(jobID); }

std::string TNServer::FetchJob(int32_t jobID) { return Intf()->FetchJob(jobID); }

TNServerJobStatus TNServer::GetJobStatus(int32_t jobID) {
  const TNServerData data = Intf()->GetJobStatus(jobID);
  TNServerJobStatus status;
  // A text answer is parsed as XML, where a missing number is an error but a missing task name
  // becomes empty. Anything else must be an array, read by position.
  if (data.IsText()) {
    const XmlNode root = LoadXMLRoot(data.Value.ToString());
    const XmlNode node = GetChildNode(root, "status");
    status.globalWorkAmount = GetAttrRequired(node, "global_work_amount").ToInt32();
    status.globalCompletionStatus = GetAttrRequired(node, "global_completion_status").ToInt32();
    status.globalTaskName = GetAttrDef(node, "global_task_name", Variant("")).ToString();
    status.localWorkAmount = GetAttrRequired(node, "local_work_amount").ToInt32();
    status.localCompletionStatus = GetAttrRequired(node, "local_completion_status").ToInt32();
    status.localTaskName = GetAttrDef(node, "local_task_name", Variant("")).ToString();
    return status;
  }
  // Checked before indexing, so a short array is refused as a whole; values after the sixth are
  // ignored.
  if (!data.IsArray || data.Items.size() < 6) {
    throw ENError("Server job status: an array of six values expected", -1);
  }
  status.globalWorkAmount = data.Items[0].Value.ToInt32();
  status.globalCompletionStatus = data.Items[1].Value.ToInt32();
  status.globalTaskName = data.Items[2].Value.ToString();
  status.localWorkAmount = data.Items[3].Value.ToInt32();
  status.localCompletionStatus = data.Items[4].Value.ToInt32();
  status.localTaskName = data.Items[5].Value.ToString();
  return status;
}

// ---- Data sets ----

void TNServer::GetMetadata(const std::string& providerName, TNServerMetadata& data) {
  // A session opened for a form designer has no counterpart on this platform: there is no
  // design environment here, so the session is always used as it is.
  TNServerData answer;
  try {
    answer = Intf()->GetMetadata(providerName);
  } catch (const EOleError& failure) {
    // The CORBA library fails a refused call with the server's error text as the call's
    // error: raised as that server error, as the same refusal in a text answer is.
    INServerErrorPtr error;
    // RaiseException leaves the function when the message is a server error; otherwise the rethrow
    // below passes on the library's own error unchanged.
    if (ParseServerResult(failure.Message(), error)) error->RaiseException();
    throw;
  }
  // Assigned only after the conversion has succeeded, so the caller's data stays as it was on any
  // error.
  data = MetadataFromData(answer);
}

TextArray TNServer::Fetch(const std::string& providerName,
                          const std::vector<std::string>& paramNames,
                          const std::vector<std::string>& paramValues,
                          const std::vector<std::string>& fields,
                          const std::vector<std::string>& indexFieldNames,
                          const std::vector<std::string>& indexFieldValues,
                          const std::vector<std::string>& headFields, int32_t maxRows,
                          double& dataVersion, TextArray& header, bool& finished,
                          int32_t& recordCount, TextArray& deletedRecords) {
  INServerTaskPtr task = NewTask("DATASETFETCH", "fetch");
  task->SetAttribute("providerName", providerName);
  task->SetAttribute("paramNames", ListToText(paramNames));
  task->SetAttribute("paramValues", ListToText(paramValues));
  task->SetAttribute("fields", ListToText(fields));
  task->SetAttribute("indexFieldNames", ListToText(indexFieldNames));
  task->SetAttribute("indexFieldValues", ListToText(indexFieldValues));
  task->SetAttribute("headFields", ListToText(headFields));
  task->SetAttribute("maxRows", IntToStr(maxRows));
  // Carries the version the caller already has, as decimal text: 12.5 goes out as "12.5", and more
  // than four decimals are not kept.
  task->SetAttribute("dataVersion", CurrencyToText(dataVersion));
  task->SetAttribute("zip_result", ServerCompression() ? "1" : "0");
  TNServerFetchReply reply = DecodeFetchReply(task->ExecText());
  // The caller's variables are written only once the whole reply has been decoded, so a server or
  // format error leaves them all unchanged.
  dataVersion = reply.DataVersion;
  recordCount = reply.RecordCount;
  finished = reply.Finished;
  header = std::move(reply.Header);
  deletedRecords = std::move(reply.Deleted);
  // The explicit move is needed because Rows is a member of a local, which a plain return would
  // copy.
  return std::move(reply.Rows);
}

// ---- The process-wide session ----

namespace {

// Null means the built-in session. The pointer does not own its target, so a replacement must be
// taken out with SetNServer before it is destroyed.
TNServer* gCurrentServer = nullptr;

TNServer& StartSession() {
  // Made in this order so that they are finalised the other way round: the
  // session first (its Done may still run a logout job on the pool), then
  // the pool (whose last tasks may still post to the main thread).
  ProcessThreadPool();
  static TNServer server;
  return server;
}

}  // namespace

TNServer* NServer() { return gCurrentServer ? gCurrentServer : &StartSession(); }

TNServer* SetNServer(TNServer* server) {
  // Goes through NServer, so the result is not null: with no replacement in force the built-in
  // session is created here if need be. Passing the result back later restores the same session.
  TNServer* previous = NServer();
  gCurrentServer = server;
  return previous;
}
