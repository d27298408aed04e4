#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "jobs/NServerExec.h"
#include "jobs/NServerIntf.h"
#include "jobs/NServerSession.h"
#include "platform/Clock.h"
#include "server/NServerDataSets.h"

class IniFile;

// The client side of a session with the application server. It owns one
// transport (HTTP or CORBA), logs in and out by sending small task documents
// over it, and offers the job operations through which tasks and server jobs
// talk to the server.
//
// A plain object owned by whoever creates it: the process-wide session
// (NServer) lives for the whole run; the update engine makes a second one
// for a separate update server. States: not initialised (no transport) ->
// initialised (Init) -> active (Open..., until Close); a failed login leaves
// it initialised and inactive.
//
// Thread-safety: opening, closing and task execution belong to the main
// thread; ProcessJob, GetJobStatus, FetchJob and CancelJob may be called from
// other threads at the same time as the main thread uses the session (the
// transport accepts that; the compression flags they read are atomic). The
// interactive lock is a plain counter of the main thread. Passwords are never
// logged.
class TNServer : public INServerSession {
 public:
  // Asks the user a yes/no question; true for Yes.
  using TConfirmProc = std::function<bool(const std::string& text)>;

  // No transport, not active, Interactive false, both compressions on.
  TNServer();
  // Done.
  ~TNServer() override;
  TNServer(const TNServer&) = delete;
  TNServer& operator=(const TNServer&) = delete;

  // The upper-cased ServerMode of section SERVER of `settings`, or of the
  // merged client list when `settings` is null.
  static std::string GetServerMode(const IniFile* settings);

  // Done, then keeps `intf` as the transport.
  void Init(INServerConnectionPtr intf);
  // Creates the transport the settings choose (the merged client list when
  // `settings` is null), then reads ClientCompression, ServerCompression and
  // Interactive from section SERVER: empty gives true, otherwise true exactly
  // for "TRUE" in any case. Only the mode HTTP selects the HTTP transport;
  // every other mode, the empty one included, selects CORBA.
  void Init(const IniFile* settings);
  // Close(false), then releases the transport.
  void Done();

  // "Server connection is not initialized" (a plain Exception).
  void CheckInit() const override;
  // ENError "Server connection not active".
  void CheckActive() const;
  // ENError "Server connection already active".
  void CheckInactive() const;

  // Password login (a new password is set when `newPassword` is not empty).
  // Initialises from the merged client list when no transport is set. On any
  // failure, a refusal or a "No" included, the session stays inactive, the
  // transport is disconnected and the error goes on.
  void Open(const std::string& userName, const std::string& password, int64_t budgetID,
            TDateTime workDate);
  void Open(const std::string& userName, const std::string& password,
            const std::string& newPassword, int64_t budgetID, TDateTime workDate);
  // Certificate login; the user name is the one the server returns.
  void OpenCert(const std::string& userName, const std::string& keyPhrase,
                const std::string& signedPhrase, const std::string& certSN,
                const std::string& certIssuerSN, const std::string& certEncodedBlob,
                int64_t budgetID, TDateTime workDate);
  // Makes sure the anonymous session ("nobody", any letter case) is open:
  // nothing when it is, otherwise Close(false) and Open("nobody", "", 0, today).
  void OpenNoBody();
  // Logs out when active. A logout failure is written to the run log and
  // raised only with `raiseMode`; the transport is disconnected and the
  // session inactive afterwards in every case.
  void Close(bool raiseMode);

  bool AcquireInteractive() override;
  void DisableInteractive() override { ++FInteractiveLockCount; }
  void EnableInteractive() override { --FInteractiveLockCount; }
  int32_t InteractiveLockCount() const { return FInteractiveLockCount; }

  // Job operations. They assume an initialised session (a missing transport
  // fails as CheckInit does). Any thread; a request in flight keeps its
  // transport alive even when Done runs meanwhile.
  std::string ProcessJob(const std::string& task) override;
  int32_t StartJob(const std::string& task);
  bool CancelJob(int32_t jobID) override;
  // Converts the transport's answer: a status document whose root has a
  // child "status" (any case) with the attributes global_work_amount,
  // global_completion_status, global_task_name, local_work_amount,
  // local_completion_status, local_task_name (the four numbers required),
  // or an array of the six values in that order.
  TNServerJobStatus GetJobStatus(int32_t jobID) override;
  std::string FetchJob(int32_t jobID) override;

  // Data sets. Main thread; an initialised session (GetMetadata) and an active one for
  // the task of Fetch, as for any task.
  //
  // The fields, header values and parameters of the provider `providerName`, from the
  // transport's answer in either form (see MetadataFromData). A refusal of the server
  // is raised as its server error whichever transport carried it.
  void GetMetadata(const std::string& providerName, TNServerMetadata& data);
  // Runs the provider with parameters: the task DATASETFETCH "fetch" with every array as
  // list text ("emptyArray" when empty), maxRows, dataVersion and zip_result, executed and
  // waited for. Returns the rows (fieldCount x rowCount); `dataVersion` is replaced by the
  // server's version, and the header, the finished flag, the record count and the deleted
  // keys are given back. A server error is raised by the task execution.
  TextArray Fetch(const std::string& providerName, const std::vector<std::string>& paramNames,
                  const std::vector<std::string>& paramValues,
                  const std::vector<std::string>& fields,
                  const std::vector<std::string>& indexFieldNames,
                  const std::vector<std::string>& indexFieldValues,
                  const std::vector<std::string>& headFields, int32_t maxRows, double& dataVersion,
                  TextArray& header, bool& finished, int32_t& recordCount,
                  TextArray& deletedRecords);

  bool Initialized() const;
  bool Active() const override { return FActive; }
  int64_t SessionID() const { return FSessionID; }
  const std::string& UserName() const { return FUserName; }
  int64_t Budget_ID() const { return FBudget_ID; }
  TDateTime WorkDate() const { return FWorkDate; }
  bool Interactive() const { return FInteractive; }
  void SetInteractive(bool value) { FInteractive = value; }
  bool ClientCompression() const { return FClientCompression; }
  void SetClientCompression(bool value) { FClientCompression = value; }
  bool ServerCompression() const override { return FServerCompression; }
  void SetServerCompression(bool value) { FServerCompression = value; }
  // The transport's name; empty when not initialised.
  std::string ConnectionMode() const;

  // "ver3:" + the MD5 digest of the password's UTF-8 bytes in upper-case hex.
  static std::string PasswordDigest(const std::string& password);

  // Replaces how the existing-session question is asked; returns the
  // previous one. The program's entry installs the yes/no confirmation of its
  // user interface; with none installed the question is answered No. Main
  // thread.
  static TConfirmProc SetConfirmProc(TConfirmProc confirm);

 private:
  // The transport, kept alive for the caller even when Done runs meanwhile.
  INServerConnectionPtr Intf() const;
  // A SESSIONPROVIDER (or other) task of this session with `action`.
  INServerTaskPtr NewTask(const std::string& provider, const std::string& action);
  void CheckSessions(const std::string& login, const std::string& certSN,
                     const std::string& certIssuerSN);
  void Login(const std::string& userName, const std::string& password,
             const std::string& newPassword, int64_t budgetID, TDateTime workDate);
  void VerifyCertificate(const std::string& certEncodedBlob);
  void LoginByCertificate(const std::string& userName, const std::string& keyPhrase,
                          const std::string& signedPhrase, const std::string& certSN,
                          const std::string& certIssuerSN, const std::string& certEncodedBlob,
                          int64_t budgetID, TDateTime workDate);
  void Logout();
  // Marks the session inactive and disconnects the transport after a failed
  // login; a failure of the disconnect does not hide the login's error.
  void AbandonLogin() noexcept;

  mutable std::mutex FIntfLock;  // guards FIntf against Init/Done on another thread
  INServerConnectionPtr FIntf;
  int64_t FSessionID = 0;
  bool FActive = false;
  std::string FUserName;
  int64_t FBudget_ID = 0;
  TDateTime FWorkDate = 0;
  bool FInteractive = false;
  int32_t FInteractiveLockCount = 0;
  // Read by requests on any thread.
  std::atomic<bool> FClientCompression{true};
  std::atomic<bool> FServerCompression{true};
};

// The process-wide session: the one made empty at its first use, or the
// session put in its place by SetNServer. Main thread. The task layer finds
// it only once the program's entry has installed it as the task layer's
// session (SetGlobalNServerSessionProvider).
TNServer* NServer();
// Makes `server` the process-wide session (null: back to the one made at
// start); returns the session in force before. Tasks made without a session
// run on it. Main thread.
TNServer* SetNServer(TNServer* server);
