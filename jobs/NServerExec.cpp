/*
 * Turns a procedure name or an XML document into a task, runs it as a job of a server session and
 * hands the outcome back as a job, a text or an XML tree. The text and data variants all end in
 * Exec with a result callback, which gives the session a callback sharing one TExecContext with
 * it. When a job finishes, that context checks the result, asks the caller's callback, then the
 * error handlers, and reports through the redo flag whether to run again. Overloads without a
 * session need a provider that was installed beforehand.
 */
#include "jobs/NServerExec.h"

#include <utility>

#include "common/MD5Digest.h"
#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "jobs/NServerResult.h"
#include "jobs/StatusFormIntf.h"
#include "platform/Unicode.h"

namespace {

// What one execution of a task keeps between the job's callbacks and Exec:
// the caller's result callback and the status window while Exec shows it.
// Shared by Exec and the job's callbacks; lives until both let go of it.
// Main thread only.
class TExecContext {
 public:
  explicit TExecContext(TNServerTaskResultProc resultProc) : FResultProc(std::move(resultProc)) {}

  // The job's result callback.
  void HandleResult(const INServerJobPtr& job, bool& redo) {
    // A reference of its own, so that the same window is hidden, shown or closed here even if
    // FStatusForm changes while the callbacks run.
    IStatusFormPtr form = FStatusForm;
    if (form) form->Hide();
    try {
      INServerErrorPtr error;
      CheckJobResult(job, error);
      // The caller comes first and can settle an error itself, by setting redo or marking it
      // handled; either one keeps Handle from being called.
      if (FResultProc) FResultProc(job, error, redo);
      if (!redo && error && !error->GetHandled()) error->Handle(job, redo, true);
    } catch (...) {
      // The code after the try block is skipped on a throw, so without this the window would stay
      // open but hidden.
      if (form) form->Close();
      throw;
    }
    if (form) {
      if (redo) {
        form->Show();
      } else {
        form->Close();
      }
    }
  }

  // The job's status callback.
  void ShowStatus(const TNServerJobStatus& status) {
    // A status can arrive before Exec has created the window or after it has let go of it; it is
    // then dropped.
    if (!FStatusForm) return;
    FStatusForm->SetInfo(status.globalTaskName);
    // Progress mode is not switched off again here, so a later status with an amount of 1 still
    // moves the bar. With amount 5 and 2 done, the maximum becomes 5 and the position 2.
    if (status.globalWorkAmount > 1) FStatusForm->SetProgressMode(true);
    if (FStatusForm->GetProgressMode()) {
      // The maximum goes first: when the amount grows from 5 to 10 and the position to 7, the
      // position would otherwise exceed the old maximum.
      FStatusForm->SetMax(status.globalWorkAmount);
      FStatusForm->SetPosition(status.globalCompletionStatus);
    }
  }

  IStatusFormPtr FStatusForm;

 private:
  TNServerTaskResultProc FResultProc;
};

INServerSession* RequireGlobalSession() {
  INServerSession* server = GlobalNServerSession();
  if (!server) throw Exception("Server connection is not initialized");
  return server;
}

}  // namespace

// ---- The process-wide session ----

namespace {

// A function-local static is built on first use, so a provider can be installed even during static
// initialization of another source file.
std::function<INServerSession*()>& SessionProvider() {
  static std::function<INServerSession*()> provider;
  return provider;
}

}  // namespace

// The provider is asked on each call and its answer is not kept, so two calls may return different
// sessions. A task keeps the pointer it was created with.
INServerSession* GlobalNServerSession() {
  return SessionProvider() ? SessionProvider()() : nullptr;
}

void SetGlobalNServerSessionProvider(std::function<INServerSession*()> provider) {
  SessionProvider() = std::move(provider);
}

// ---- Task documents ----

std::string CalcTrustCode(const XmlNode& doc) {
  // The order of the names is part of the digest. A root REFERENCE with action "get" and ref_name
  // "Goods" digests "REFERENCEgetGoods". TRUST_CODE itself is not included, so stamping an
  // unchanged document again gives the same value.
  std::string text = doc.Name();
  for (const char* name :
       {"action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"}) {
    if (std::optional<std::string> value = doc.GetAttribute(name)) text += *value;
  }
  return MD5Hex(text, false);
}

// Has to follow the last change to the digested attributes; setting ID afterwards, for example,
// leaves a code that no longer matches.
void SetTrustCode(XmlNode& doc) { doc.SetAttribute("TRUST_CODE", CalcTrustCode(doc)); }

INServerTaskPtr GetNServerTaskIntf(INServerSession* server, int procType, const std::string& name,
                                   const std::string& action) {
  XmlNode doc;
  switch (procType) {
    case kProcTypeProcedure:
      doc = NewXMLRoot(platform::UpperCase(name));
      break;
    case kProcTypeReference:
      doc = NewXMLRoot("REFERENCE");
      doc.SetAttribute("ref_name", name);
      break;
    default:
      throw ENError("GetNServerTaskIntf: Invalid ProcType!", -1);
  }
  if (!action.empty()) doc.SetAttribute("action", action);
  return std::make_shared<TNServerTask>(server, doc);
}

// The session is looked up while the arguments are evaluated, so without a session even an invalid
// kind fails with the connection message.
INServerTaskPtr GetNServerTaskIntf(int procType, const std::string& name,
                                   const std::string& action) {
  return GetNServerTaskIntf(RequireGlobalSession(), procType, name, action);
}

INServerTaskPtr GetNServerTaskIntf(const XmlNode& doc) {
  return GetNServerTaskIntf(RequireGlobalSession(), doc);
}

INServerTaskPtr GetNServerTaskIntf(INServerSession* server, const XmlNode& doc) {
  return std::make_shared<TNServerTask>(server, doc);
}

// ---- TNServerTask ----

TNServerTask::TNServerTask(INServerSession* server, const XmlNode& doc)
    : FDoc(doc), FServer(server) {}

std::string TNServerTask::GetXML() { return FDoc.Xml(); }

Variant TNServerTask::GetAttribute(const std::string& name) {
  Variant value;
  GetAttr(FDoc, name, value);
  return value;
}

void TNServerTask::SetAttribute(const std::string& name, const Variant& value) {
  FDoc.SetAttribute(name, value);
}

Variant TNServerTask::GetValue(const std::string& name) { return GetChildCData(FDoc, name); }

void TNServerTask::SetValue(const std::string& name, const Variant& value) {
  SetChildCData(FDoc, name, value);
}

INServerJobPtr TNServerTask::Exec(bool wait, int flags, TNServerTaskResultProc resultProc) {
  auto context = std::make_shared<TExecContext>(std::move(resultProc));
  INServerJobPtr job =
      FServer->ExecJob(FDoc, wait, [context](const INServerJobPtr& finished, bool& redo) {
        context->HandleResult(finished, redo);
      });
  // A job that is already over gets no window, since no result would come later to close it.
  if (job->IsRunning() && (flags & kExecShowStatus) != 0) {
    job->SetStatusProc([context](const TNServerJobStatus& status) { context->ShowStatus(status); });
    try {
      int formFlags = 0;
      if ((flags & kExecCancelButton) != 0) formFlags |= kStatusFormCancelButton;
      if ((flags & kExecBackgroundButton) != 0) formFlags |= kStatusFormBackgroundButton;
      // Stored before it is shown, because ShowModal returns only when the window is left, and
      // status and result callbacks need to reach it meanwhile.
      context->FStatusForm = NewStatusForm(formFlags);
      if ((flags & kExecStatusModal) != 0) {
        constexpr int kModalResultCancel = 2;
        if (context->FStatusForm->ShowModal() == kModalResultCancel) job->Cancel();
      } else {
        context->FStatusForm->Show();
      }
    } catch (...) {
      // The job may still be running and its callbacks hold the context, so they must not find a
      // window that failed to show.
      context->FStatusForm = nullptr;
      throw;
    }
    // Dropping the last reference closes the window; a result handled later
    // runs without one.
    context->FStatusForm = nullptr;
  }
  return job;
}

// The redo flag is not passed on, so a data callback cannot ask for another run itself. It is
// called for failed results too, before the error handlers, and once more for each repeated run.
INServerJobPtr TNServerTask::ExecData(bool wait, int flags, TNServerResultDataProc dataProc) {
  return Exec(wait, flags,
              [dataProc = std::move(dataProc)](const INServerJobPtr& job,
                                               const INServerErrorPtr& error, bool&) {
                if (dataProc) dataProc(job->GetResultData(), error);
              });
}

// The text lives in shared storage because a background result can arrive after this method has
// returned. Without waiting, the returned copy holds only what was stored by then, which is empty
// for an unfinished job. After a redo the last run's text replaces the earlier one.
std::string TNServerTask::ExecText(bool wait, int flags) {
  auto kept = std::make_shared<std::string>();
  ExecData(wait, flags, [kept](const std::string& data, const INServerErrorPtr&) { *kept = data; });
  return *kept;
}

// When the run raises, the assignment is not reached and the caller's string keeps its old value.
void TNServerTask::ExecText(bool wait, int flags, std::string& result) {
  result = ExecText(wait, flags);
}

INServerJobPtr TNServerTask::Exec(bool wait, TNServerTaskResultProc resultProc) {
  return Exec(wait, kExecDefaultFlags, std::move(resultProc));
}

void TNServerTask::ExecData(bool wait, TNServerResultDataProc dataProc, INServerJobPtr& job) {
  job = ExecData(wait, kExecDefaultFlags, std::move(dataProc));
}

void TNServerTask::ExecData(bool wait, TNServerResultDataProc dataProc) {
  ExecData(wait, kExecDefaultFlags, std::move(dataProc));
}

std::string TNServerTask::ExecText() { return ExecText(true, kExecDefaultFlags); }

void TNServerTask::ExecText(std::string& result) { result = ExecText(); }

// Does not go through ParseResultDocument, so WARNINGS and HINTS elements stay in the tree and are
// not shown to the user.
XmlNode TNServerTask::ExecXML() { return LoadXMLRoot(ExecText()); }
