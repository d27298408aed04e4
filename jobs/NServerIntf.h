#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Variant.h"

// Progress of a server job. The global pair is the progress of the whole job
// (the job is finished when the completion status reaches the work amount),
// the local pair that of its current step.
struct TNServerJobStatus {
  int32_t globalWorkAmount = 0;
  int32_t globalCompletionStatus = 0;
  std::string globalTaskName;
  int32_t localWorkAmount = 0;
  int32_t localCompletionStatus = 0;
  std::string localTaskName;
};

// What a transport answers to a job-status or metadata request: either a
// document text (the HTTP transport always answers so) or an array of values,
// whose elements may be arrays themselves (the CORBA transport's form).
// A plain value, copied freely.
struct TNServerData {
  Variant Value;                    // the text, or the scalar of an array element
  std::vector<TNServerData> Items;  // the elements when IsArray
  bool IsArray = false;

  static TNServerData FromText(std::string text) {
    TNServerData data;
    data.Value = Variant(std::move(text));
    return data;
  }
  static TNServerData FromArray(std::vector<TNServerData> items) {
    TNServerData data;
    data.Items = std::move(items);
    data.IsArray = true;
    return data;
  }
  // A document text: a scalar of the string kind.
  bool IsText() const { return !IsArray && Value.GetKind() == Variant::Kind::String; }
};

// The session's transport: every exchange of a server session with the
// application server goes through one of these (HTTP or CORBA). Shared by
// reference (std::shared_ptr). The session calls it from the main thread
// while job threads call GetJobStatus, FetchJob and CancelJob at the same
// time, so an implementation accepts calls from several threads at once.
// Failures are exceptions; a transport turns a lost server connection into an
// ENError with the code E_ABORT.
class INServerConnection {
 public:
  virtual ~INServerConnection() = default;

  // "HTTP" or "CORBA".
  virtual std::string GetConnectionMode() = 0;
  // Called first in every login; prepares what the transport needs before
  // the first request.
  virtual void Connect(const std::string& userName, bool certificateLogin) = 0;
  // Forgets the session identifier and releases transport resources.
  virtual void Disconnect() = 0;
  // Every later request carries this identifier.
  virtual void SetSessionID(int64_t sessionID) = 0;
  // Called just before the logout task is sent.
  virtual void BeforeLogout() = 0;
  // Sends one task document (its XML text) and returns the server's reply
  // text. `compress` asks for a compressed request body when it is large.
  virtual std::string ProcessJob(const std::string& task, bool compress) = 0;
  // Starts a task as a background job; returns the job's identifier.
  virtual int32_t StartJob(const std::string& task) = 0;
  // True when the server confirms the cancellation.
  virtual bool CancelJob(int32_t jobID) = 0;
  // A status document text, or an array of the six TNServerJobStatus values.
  virtual TNServerData GetJobStatus(int32_t jobID) = 0;
  // The finished job's result text.
  virtual std::string FetchJob(int32_t jobID) = 0;
  // A metadata document text, or the array form of the metadata.
  virtual TNServerData GetMetadata(const std::string& providerName) = 0;
};

using INServerConnectionPtr = std::shared_ptr<INServerConnection>;
