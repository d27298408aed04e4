#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/Variant.h"
#include "common/XmlNode.h"
#include "jobs/NServerJobs.h"
#include "jobs/NServerSession.h"

class INServerError;
using INServerErrorPtr = std::shared_ptr<INServerError>;

// Called when a task's job has finished and its result has been checked:
// the job, its error (null when none) and the redo flag; setting the flag
// asks for the job to be run again.
using TNServerTaskResultProc =
    std::function<void(const INServerJobPtr& job, const INServerErrorPtr& error, bool& redo)>;
// The same moment, for callers that only want the result text.
using TNServerResultDataProc =
    std::function<void(const std::string& data, const INServerErrorPtr& error)>;

// Procedure kinds of a task document.
constexpr int kProcTypeProcedure = 1;  // root = the procedure name in upper case
constexpr int kProcTypeReference = 2;  // root = REFERENCE, ref_name = the name

// Execution flags.
constexpr int kExecShowStatus = 0x10;        // status window while the job runs in the background
constexpr int kExecStatusModal = 0x20;       // show it modally and wait in it; Cancel cancels
constexpr int kExecCancelButton = 0x40;      // the window shows "Отмена"
constexpr int kExecBackgroundButton = 0x80;  // the window shows "Скрыть"
constexpr int kExecDefaultFlags = 0xF0;      // what every execution of the program uses

// A task: one XML document for the application server whose root names the
// procedure and whose attributes and CDATA children carry the arguments. The
// caller fills it and executes it on its session; the document may be run
// many times (each run stamps it again).
//
// Shared (std::shared_ptr). Main thread only; a waiting execution blocks the
// calling thread until the job is over and shows no status window.
class INServerTask {
 public:
  virtual ~INServerTask() = default;

  virtual INServerSession* GetServer() = 0;
  // The task document root.
  virtual XmlNode GetDoc() = 0;
  // The XML text of the task document.
  virtual std::string GetXML() = 0;
  // The attribute's text; null when absent.
  virtual Variant GetAttribute(const std::string& name) = 0;
  virtual void SetAttribute(const std::string& name, const Variant& value) = 0;
  // The CDATA value of the child element `name` (null when there is none).
  virtual Variant GetValue(const std::string& name) = 0;
  // Stores the value as the CDATA of the child element `name`.
  virtual void SetValue(const std::string& name, const Variant& value) = 0;

  // Runs the task as a job of its session. A waiting run returns when the
  // result has been handled. A result error that neither the callback nor a
  // handler dealt with is raised as ENError (or a silent abort when a handler
  // marked it handled) from the result handling: here for a waiting run, on
  // the main thread's queue for a background run.
  virtual INServerJobPtr Exec(bool wait, int flags, TNServerTaskResultProc resultProc) = 0;
  // Exec with a callback that receives the result text and the error.
  virtual INServerJobPtr ExecData(bool wait, int flags, TNServerResultDataProc dataProc) = 0;
  // ExecData keeping the result text; the text is that of a task without an
  // unhandled error (a failed task raises).
  virtual std::string ExecText(bool wait, int flags) = 0;
  virtual void ExecText(bool wait, int flags, std::string& result) = 0;
  // The same with flags kExecDefaultFlags.
  virtual INServerJobPtr Exec(bool wait, TNServerTaskResultProc resultProc) = 0;
  virtual void ExecData(bool wait, TNServerResultDataProc dataProc, INServerJobPtr& job) = 0;
  virtual void ExecData(bool wait, TNServerResultDataProc dataProc) = 0;
  // Waiting, flags kExecDefaultFlags.
  virtual std::string ExecText() = 0;
  virtual void ExecText(std::string& result) = 0;
  // The root element of the result text; fails as LoadXMLRoot does.
  virtual XmlNode ExecXML() = 0;
};

using INServerTaskPtr = std::shared_ptr<INServerTask>;

// The task of INServerTask: the document and the session that runs it (not
// owned).
class TNServerTask : public INServerTask {
 public:
  TNServerTask(INServerSession* server, const XmlNode& doc);

  INServerSession* GetServer() override { return FServer; }
  XmlNode GetDoc() override { return FDoc; }
  std::string GetXML() override;
  Variant GetAttribute(const std::string& name) override;
  void SetAttribute(const std::string& name, const Variant& value) override;
  Variant GetValue(const std::string& name) override;
  void SetValue(const std::string& name, const Variant& value) override;

  INServerJobPtr Exec(bool wait, int flags, TNServerTaskResultProc resultProc) override;
  INServerJobPtr ExecData(bool wait, int flags, TNServerResultDataProc dataProc) override;
  std::string ExecText(bool wait, int flags) override;
  void ExecText(bool wait, int flags, std::string& result) override;
  INServerJobPtr Exec(bool wait, TNServerTaskResultProc resultProc) override;
  void ExecData(bool wait, TNServerResultDataProc dataProc, INServerJobPtr& job) override;
  void ExecData(bool wait, TNServerResultDataProc dataProc) override;
  std::string ExecText() override;
  void ExecText(std::string& result) override;
  XmlNode ExecXML() override;

 private:
  XmlNode FDoc;
  INServerSession* FServer;
};

// A new task on `server`: root = the name in upper case (kind 1) or
// REFERENCE with ref_name = the name (kind 2), with `action` when it is not
// empty. Any other kind fails with "GetNServerTaskIntf: Invalid ProcType!".
INServerTaskPtr GetNServerTaskIntf(INServerSession* server, int procType, const std::string& name,
                                   const std::string& action);
// The same on the process-wide session.
INServerTaskPtr GetNServerTaskIntf(int procType, const std::string& name,
                                   const std::string& action);
// Wraps an existing document root, on the process-wide session or on `server`.
INServerTaskPtr GetNServerTaskIntf(const XmlNode& doc);
INServerTaskPtr GetNServerTaskIntf(INServerSession* server, const XmlNode& doc);

// The TRUST_CODE of a task document: the MD5 digest, in lowercase hex, of
// the UTF-8 text made of the root's name and the values of its attributes
// action, ID, VERSION, DOCUMENT_ID, DOCUMENTCLASS_ID and ref_name, joined
// without separators (an absent attribute adds nothing).
std::string CalcTrustCode(const XmlNode& doc);
// Stores CalcTrustCode in the attribute TRUST_CODE, replacing an older value.
void SetTrustCode(XmlNode& doc);
