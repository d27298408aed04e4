#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Errors.h"

// How the server reports a failed task: the error document behind "error:" (a refusal of
// the server) or "exception:" (the server failed while working), or a plain message that
// begins with "ORV-" and a four-digit code.
enum class ErrorForm { Error, Exception, Orv };

// One case an ignorable error lists: the client may ask the server to skip `code` for
// `param` when it runs the task again.
struct IgnorableCase {
  std::string code;
  std::string param;
};

// A failure of a task as the server answers it. A plain value; any thread.
struct ServerError {
  ErrorForm form = ErrorForm::Error;
  std::optional<int64_t> code;  // the `code` attribute; absent when not set
  std::string message;          // MESSAGE, or the whole text of an "ORV-" answer
  std::string alterMsg;         // ALTERMSG; left out when empty
  std::string params;           // PARAMS; left out when empty
  bool ignorable = false;       // writes IGNORE_PARAMS (with `ignoreCases` inside)
  std::vector<IgnorableCase> ignoreCases;
};

// Codes of the server's own refusals, in the `code` attribute of its error documents.
namespace refusal {
inline constexpr int64_t kBadCredentials = 1;
inline constexpr int64_t kInvalidSession = 2;
inline constexpr int64_t kBadTrustCode = 3;
inline constexpr int64_t kBadRequest = 4;
inline constexpr int64_t kFileRefused = 5;
inline constexpr int64_t kUnknownJob = 6;
inline constexpr int64_t kJobCancelled = 7;
inline constexpr int64_t kNoRight = 9;  // the user's rights do not allow the task
// The codes the client's error handlers act on: 8 closes the client, E_ABORT offers to
// reconnect.
inline constexpr int64_t kCloseClient = 8;
inline constexpr int64_t kConnectionLost = -2147467260;  // E_ABORT, 0x80004004
}  // namespace refusal

// A refusal with a code and a message (form "error:").
ServerError MakeRefusal(int64_t code, std::string message, std::string alterMsg = {});

// The plain message "ORV-" + the code in four digits + ": " + `text`. REQUIRES: 0 <= code
// <= 9999.
ServerError MakeOrvError(int code, const std::string& text);

// The error element: <ERROR code=".."><MESSAGE><![CDATA[..]]></MESSAGE>...</ERROR>, with
// ALTERMSG and PARAMS only when not empty and IGNORE_PARAMS only when ignorable. An "ORV-"
// error becomes a document whose MESSAGE is its text.
std::string ErrorDocumentXml(const ServerError& error);

// The whole answer of a failed task: "error:" or "exception:" followed by the error
// document, or the "ORV-" text as it is.
std::string ErrorResultText(const ServerError& error);

// Thrown inside the server when a task is to be answered with an error; the place that
// answers the request turns it into result text.
class ETaskRefused : public Exception {
 public:
  explicit ETaskRefused(ServerError error);
  const ServerError& Error() const { return FError; }
  const char* ClassName() const override { return "ETaskRefused"; }

 private:
  ServerError FError;
};

// Shorthand for throwing a refusal.
[[noreturn]] void Refuse(int64_t code, std::string message, std::string alterMsg = {});
