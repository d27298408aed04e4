#pragma once

#include <string>

#include "AppServerHarness.h"
#include "appserver/AppServerCore.h"
#include "common/Compression.h"
#include "common/XmlHelpers.h"

namespace astest {

// A decoded request.
inline WireRequest Request(const std::string& method, int64_t session, const std::string& task = {},
                           const std::string& jobId = {}) {
  WireRequest request;
  request.method = method;
  request.sessionId = std::to_string(session);
  request.task = task;
  request.jobId = jobId;
  return request;
}

// Talks to a protocol core in-process, as the HTTP front would hand it requests.
class CoreClient {
 public:
  explicit CoreClient(AppServerCore& core) : FCore(core) {}

  // job_process (or another method) of a task, stamped unless `stamp` is false; the reply
  // unpacked.
  std::string Process(const std::string& taskXml, bool stamp = true, bool zip = true,
                      const std::string& method = "job_process") {
    return Unpack(
        FCore.Handle(Request(method, FSession, stamp ? StampedTask(taskXml, zip) : taskXml)));
  }

  std::string Method(const std::string& method, int jobId) {
    return Unpack(FCore.Handle(Request(method, FSession, "", std::to_string(jobId))));
  }

  // Logs in as nobody and keeps the session.
  void LoginNobody() {
    std::string reply = Process(
        "<SESSIONPROVIDER action=\"login\" LOGIN=\"nobody\" "
        "PASSWORD=\"ver3:D41D8CD98F00B204E9800998ECF8427E\" BUDGET_ID=\"0\" "
        "CURDATE=\"2024-05-31\"/>");
    FSession = std::stoll(RootAttribute(reply, "SESSION_ID"));
  }

  int64_t Session() const { return FSession; }
  void SetSession(int64_t session) { FSession = session; }

  static std::string Unpack(const WireReply& reply) {
    std::string body = reply.Bytes();
    DecompressIfMarked(body);
    return body;
  }

 private:
  AppServerCore& FCore;
  int64_t FSession = 0;
};

// The `code` attribute of the error document behind "error:" or "exception:".
inline std::string ErrorCode(const std::string& reply) {
  size_t colon = reply.find(':');
  return LoadXMLRoot(reply.substr(colon + 1)).GetAttribute("code").value_or("");
}

// The MESSAGE of that error document.
inline std::string ErrorMessage(const std::string& reply) {
  size_t colon = reply.find(':');
  return GetChildCData(LoadXMLRoot(reply.substr(colon + 1)), "MESSAGE").ToString();
}

}  // namespace astest
