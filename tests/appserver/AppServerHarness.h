#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/XmlNode.h"
#include "tests/support/AppServerProcess.h"
#include "tests/support/ScratchFolder.h"

namespace astest {

// The trust code and compression stamps a client adds to a task before it sends it.
std::string StampedTask(const XmlNode& task, bool zipResult = true);
std::string StampedTask(const std::string& taskXml, bool zipResult = true);

// The value escaping of the client's form text: every character from 32 to 47, 58 to 63,
// 91 to 96 and 123 to 126 becomes "%" and two upper-case hex digits; others stay.
std::string UrlEncode(const std::string& value);

// Speaks the wire format to a running server exactly as the client does, over one
// kept-alive connection. Replies are returned as received (RawReply) or unpacked.
class WireClient {
 public:
  explicit WireClient(int port);

  // The binary form of job_process: headers `method` and `sessionid`, the task's UTF-8
  // text, "gzipv2"-compressed when longer than 8192 bytes (`compress`).
  httplib::Result Binary(const std::string& task, bool compress = true);
  // A form request with `method`, `sessionid`, then the given fields.
  httplib::Result Form(const std::string& method,
                       const std::vector<std::pair<std::string, std::string>>& fields);

  // job_process (binary), reply unpacked.
  std::string Process(const std::string& task, bool compress = true);
  // job_process of a stamped task built from `taskXml`.
  std::string ProcessStamped(const std::string& taskXml, bool zipResult = true);
  // The form methods, replies unpacked.
  std::string JobStatus(int jobId);
  std::string JobFetch(int jobId);
  std::string JobCancel(int jobId);

  // Logs in and keeps the session id for later requests. Returns the reply.
  std::string Login(const std::string& user, const std::string& password);
  void SetSession(int64_t sessionId) { FSession = sessionId; }
  int64_t Session() const { return FSession; }

  httplib::Client& Http() { return FHttp; }

 private:
  std::string Unpacked(const httplib::Result& result);

  httplib::Client FHttp;
  int64_t FSession = 0;
};

// The value of an attribute of the root of an XML answer; empty when absent.
std::string RootAttribute(const std::string& xml, const std::string& name);

// The number after `job_id="`, `ok="` or "job started:".
int NumberAfter(const std::string& text, const std::string& marker);

// Polls a job's status until it reports complete (at most `maxPolls` queries, with a
// short pause between them); returns how many queries it took. Fails the test when the
// job never completes.
int PollUntilComplete(WireClient& client, int jobId, int maxPolls = 1500);

}  // namespace astest
