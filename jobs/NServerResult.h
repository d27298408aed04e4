#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "common/protocol/ReplyTexts.h"
#include "jobs/NError.h"
#include "jobs/NServerJobs.h"

// The prefixes of a result text that carries an error, compared exactly at
// the start of the text.
inline constexpr const char* kResultErrorPrefix = kReplyErrorPrefix;
inline constexpr const char* kResultExceptionPrefix = kReplyExceptionPrefix;
inline constexpr const char* kResultServerMessagePrefix = kReplyServerMessagePrefix;

// An error that carries the numeric result code of a platform component
// (a failed component call). ExceptionToResultText writes that code into
// the error document; an error class of such a component derives from this
// besides its exception base.
class IComponentResultCode {
 public:
  virtual ~IComponentResultCode() = default;
  virtual int32_t ResultCode() const = 0;
};

class INServerError;
using INServerErrorPtr = std::shared_ptr<INServerError>;

// A server error on its way through the result handling of a job: where it
// came from (the text form and its data), what it says, and whether a
// handler has dealt with it. Made by ParseServerResult and CheckJobResult;
// handed to the task's callback and to the error handlers, and raised as an
// ENError when nobody dealt with it.
//
// Shared (std::shared_ptr). Used on the thread that handles the job's
// result; passed between threads only by handing over the reference.
class INServerError {
 public:
  virtual ~INServerError() = default;

  // "error:", "exception:" or "ORV-".
  virtual std::string GetSourceType() = 0;
  // The error document after the prefix, or for "ORV-" the whole text.
  virtual std::string GetSourceData() = 0;
  virtual std::string GetMessage() = 0;
  // The additional explanation.
  virtual std::string GetExInfo() = 0;
  virtual std::string GetParams() = 0;
  virtual int32_t GetCode() = 0;
  // The server marked the error ignorable.
  virtual bool GetIgnorable() = 0;
  // The ignore list is not empty.
  virtual bool HasIgnoreParams() = 0;
  virtual int GetIgnoreParamCount() = 0;
  // REQUIRES: 0 <= index < GetIgnoreParamCount(); otherwise raises Exception.
  virtual std::string GetIgnoreParamCode(int index) = 0;
  virtual std::string GetIgnoreParamValue(int index) = 0;
  // The source data when the source type is "error:", otherwise empty.
  virtual std::string GetResponseData() = 0;
  virtual bool GetHandled() = 0;
  virtual void SetHandled(bool value) = 0;
  // Writes the ignore list into the job's task document (see
  // TIgnoreParams::WriteTo), so that running it again skips the error.
  virtual void AssignIgnoreParams(const INServerJobPtr& job, bool codeOnly) = 0;
  // A new ENError with the same content: Message = the source data, the
  // message, explanation, code and parameters, one ignore case per case.
  virtual ENError CreateException() = 0;
  // Raises CreateException.
  [[noreturn]] virtual void RaiseException() = 0;
  // The silent abort (EAbort) when handled, otherwise RaiseException.
  [[noreturn]] virtual void RaiseOrAbort() = 0;
  // Nothing when `error` is empty; raises it when this error is not handled;
  // otherwise drops it and aborts silently. `error` is empty afterwards
  // whenever this raises.
  virtual void RaiseObjectOrAbort(std::exception_ptr& error) = 0;
  // Passes the error to the handler registry (TNServerErrorHandlers); then,
  // when `raise` is set and no handler asked for a redo, RaiseOrAbort.
  // Main thread.
  virtual void Handle(const INServerJobPtr& job, bool& redo, bool raise) = 0;
};

// The server error of INServerError. Shared (std::shared_ptr; Handle needs
// the owning reference); otherwise as INServerError.
class TNServerErrorIntf : public INServerError,
                          public std::enable_shared_from_this<TNServerErrorIntf> {
 public:
  // The four values; not handled, no explanation, parameters or ignore list.
  TNServerErrorIntf(std::string ASourceType, std::string ASourceData, std::string AMessage,
                    int32_t ACode);
  static std::shared_ptr<TNServerErrorIntf> Create(std::string ASourceType, std::string ASourceData,
                                                   std::string AMessage, int32_t ACode);
  // Splits ASource at its first ":" (both parts trimmed): the source type is
  // the first part and ":", the source data the second; then reads the error
  // document of the data: MESSAGE, ALTERMSG and PARAMS as the CDATA of the
  // root's children (names ignoring case; missing gives empty text), the
  // code from the attribute `code` (-1 when absent or no number), and the
  // ignore list from the root's child IGNORE_PARAMS (ignoring case), whose
  // presence makes the error ignorable. Fails as LoadXMLRoot when the data
  // is no XML with a root element.
  static std::shared_ptr<TNServerErrorIntf> CreateFromXML(const std::string& ASource);

  std::string GetSourceType() override { return FSourceType; }
  std::string GetSourceData() override { return FSourceData; }
  std::string GetMessage() override { return FMessage; }
  std::string GetExInfo() override { return FExInfo; }
  std::string GetParams() override { return FParams; }
  int32_t GetCode() override { return FCode; }
  bool GetIgnorable() override { return FIgnorable; }
  bool HasIgnoreParams() override { return !FIgnoreParams.empty(); }
  int GetIgnoreParamCount() override { return static_cast<int>(FIgnoreParams.size()); }
  std::string GetIgnoreParamCode(int index) override;
  std::string GetIgnoreParamValue(int index) override;
  std::string GetResponseData() override;
  bool GetHandled() override { return FHandled; }
  void SetHandled(bool value) override { FHandled = value; }
  void AssignIgnoreParams(const INServerJobPtr& job, bool codeOnly) override;
  ENError CreateException() override;
  [[noreturn]] void RaiseException() override;
  [[noreturn]] void RaiseOrAbort() override;
  void RaiseObjectOrAbort(std::exception_ptr& error) override;
  void Handle(const INServerJobPtr& job, bool& redo, bool raise) override;

 private:
  const TIgnoreParam& IgnoreParamAt(int index) const;

  std::string FSourceType;
  std::string FSourceData;
  std::string FMessage;
  std::string FExInfo;
  std::string FParams;
  bool FIgnorable = false;
  TIgnoreParams FIgnoreParams;
  int32_t FCode;
  bool FHandled = false;
};

// Recognises an error in a result text: "error:" and "exception:" texts
// through TNServerErrorIntf::CreateFromXML (failing as it does on a broken
// document), "ORV-" texts as source type "ORV-" with the whole text as data,
// the message "Произошла серверная ошибка" CR + the text and the code of the
// four characters after "ORV-" (-1 when no number). Answers whether an error
// was found; `error` is null otherwise. Any thread, on a text of its own.
bool ParseServerResult(const std::string& text, INServerErrorPtr& error);

// Recognises an error in a finished job. An error text found by
// ParseServerResult is taken out of the job's result text. Otherwise, for a
// task document named exactly TASK, the result text is a result document
// whose top-level elements answer the task's items in order (elements named
// ignore_exception and other nodes skipped on both sides): an item answered
// completed="true" is removed from the task document, so that a rerun
// repeats only the rest; the first item answered completed="false" ends the
// walk with the error of its `errStr` document (none when it has no errStr)
// and the job's result text becomes the XML of the result root. Fails as
// LoadXMLRoot when a TASK result is no XML. Thread of the result handling.
bool CheckJobResult(const INServerJobPtr& job, INServerErrorPtr& error);

// The result text that stands for a local failure: the message itself when
// it starts with "ORV-"; otherwise "exception:" and an ERROR document with
// the message in a CDATA MESSAGE child and, for an ENError or a component
// error (IComponentResultCode), the attribute `code`. Any thread.
std::string ExceptionToResultText(const std::exception& E);
