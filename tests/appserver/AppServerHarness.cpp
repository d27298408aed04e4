/*
 * Speaks to an application server over HTTP on the local machine, as a client would, and reads its
 * replies. A task is stamped with its TRUST_CODE, posted as a binary body or, for job methods, as
 * form fields, and the answer is checked and unpacked before the caller sees it. Login stores the
 * session number that later requests send, so it comes before tasks that need a session. The free
 * functions pick values out of replies and wait for jobs.
 */
#include "tests/appserver/AppServerHarness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "appserver/Digest.h"
#include "appserver/TaskDocument.h"
#include "common/Compression.h"
#include "common/XmlHelpers.h"
#include "platform/Process.h"

extern char** environ;

namespace astest {

// Works on a reparsed copy, so the caller's task stays as it was. TRUST_CODE is set last because
// it is computed from the copy with zip_result already in it.
std::string StampedTask(const XmlNode& task, bool zipResult) {
  XmlNode copy = LoadXMLRoot(task.Xml());
  copy.SetAttribute("zip_result", zipResult ? "1" : "0");
  copy.SetAttribute("TRUST_CODE", ComputeTrustCode(copy));
  return copy.Xml();
}

std::string StampedTask(const std::string& taskXml, bool zipResult) {
  return StampedTask(LoadXMLRoot(taskXml), zipResult);
}

std::string UrlEncode(const std::string& value) {
  static const char* digits = "0123456789ABCDEF";
  std::string encoded;
  for (char c : value) {
    unsigned char code = static_cast<unsigned char>(c);
    // Escapes ASCII punctuation and the space, so '&', '=' and '%' in a value cannot break the
    // form apart. '_' is 95, or 0x5F, so "job_get" becomes "job%5Fget". Letters, digits and bytes
    // from 128 up pass unchanged.
    bool escaped = (code >= 32 && code <= 47) || (code >= 58 && code <= 63) ||
                   (code >= 91 && code <= 96) || (code >= 123 && code <= 126);
    if (escaped) {
      encoded += '%';
      encoded += digits[code >> 4];
      encoded += digits[code & 0x0F];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

WireClient::WireClient(int port) : FHttp("127.0.0.1", port) {
  FHttp.set_keep_alive(true);
  // Keeps httplib from unpacking bodies itself; Unpacked does that with DecompressIfMarked.
  FHttp.set_decompress(false);
}

httplib::Result WireClient::Binary(const std::string& task, bool compress) {
  std::string body = task;
  if (compress) CompressIfLarge(body);
  httplib::Headers headers{{"method", "job_process"}, {"sessionid", std::to_string(FSession)}};
  return FHttp.Post("/", headers, body, "application/octet-stream");
}

httplib::Result WireClient::Form(const std::string& method,
                                 const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body = "method=" + UrlEncode(method) + "&sessionid=" + std::to_string(FSession);
  for (const auto& [name, value] : fields) body += "&" + name + "=" + UrlEncode(value);
  return FHttp.Post("/", body, "application/x-www-form-urlencoded;charset=utf-8");
}

// Throws when there was no answer or the status is not 200. Errors the server reports in the body
// are returned as text for the caller to check.
std::string WireClient::Unpacked(const httplib::Result& result) {
  if (!result) throw std::runtime_error("no answer: " + httplib::to_string(result.error()));
  if (result->status != 200) throw std::runtime_error("status " + std::to_string(result->status));
  std::string body = result->body;
  DecompressIfMarked(body);
  return body;
}

std::string WireClient::Process(const std::string& task, bool compress) {
  return Unpacked(Binary(task, compress));
}

std::string WireClient::ProcessStamped(const std::string& taskXml, bool zipResult) {
  return Process(StampedTask(taskXml, zipResult));
}

std::string WireClient::JobStatus(int jobId) {
  return Unpacked(Form("job_get_status", {{"job_id", std::to_string(jobId)}}));
}

std::string WireClient::JobFetch(int jobId) {
  return Unpacked(Form("job_fetch", {{"job_id", std::to_string(jobId)}}));
}

std::string WireClient::JobCancel(int jobId) {
  return Unpacked(Form("job_cancel", {{"job_id", std::to_string(jobId)}}));
}

std::string WireClient::Login(const std::string& user, const std::string& password) {
  XmlNode task = NewXMLRoot("SESSIONPROVIDER");
  task.SetAttribute("action", "login");
  task.SetAttribute("LOGIN", user);
  task.SetAttribute("PASSWORD", PasswordDigest(password));
  task.SetAttribute("BUDGET_ID", "0");
  task.SetAttribute("CURDATE", "2024-05-31");
  std::string reply = Process(StampedTask(task));
  // A refusal does not begin with "<", so it leaves the session number as it was and is returned
  // for the test to look at.
  if (reply.starts_with("<")) FSession = std::stoll(RootAttribute(reply, "SESSION_ID"));
  return reply;
}

std::string RootAttribute(const std::string& xml, const std::string& name) {
  return LoadXMLRoot(xml).GetAttribute(name).value_or("");
}

// std::stoi stops at the first character that is not a digit, so job_id="12"/> gives 12 for the
// marker job_id=".
int NumberAfter(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) throw std::runtime_error("no '" + marker + "' in: " + text);
  return std::stoi(text.substr(at + marker.size()));
}

// Returns the number of the poll that found the job complete, with 20 ms between polls. Missing
// attributes count as 0, so a status without them reads as complete. Running out of polls marks
// the test as failed but does not stop it.
int PollUntilComplete(WireClient& client, int jobId, int maxPolls) {
  for (int poll = 1; poll <= maxPolls; ++poll) {
    XmlNode status = GetChildNode(LoadXMLRoot(client.JobStatus(jobId)), "status");
    int amount = std::stoi(status.GetAttribute("global_work_amount").value_or("0"));
    int done = std::stoi(status.GetAttribute("global_completion_status").value_or("0"));
    if (done >= amount) return poll;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "job " << jobId << " never completed";
  return maxPolls;
}

}  // namespace astest
