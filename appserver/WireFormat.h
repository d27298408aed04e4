#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The wire format between the client and the server, without the HTTP layer around it.
// A request is a method with its session and parameters, sent either as a form (every
// method) or as a binary body (job_process: the task's XML text, "gzipv2"-compressed when
// large). A reply is the result text, compressed the same way when the task asked for it
// and it is large. Stateless; any thread.

// One request.
struct WireRequest {
  std::string method;        // job_process, job_start, job_cancel, job_get_status, ...
  std::string sessionId;     // as sent (decimal text)
  std::string task;          // job_process, job_start: the task's XML text
  std::string jobId;         // job_cancel, job_get_status, job_fetch
  std::string providerName;  // get_metadata
};

// The fields of a form body: split at "&", each at its first "=" (a field without one has
// an empty value); names are taken as they are, values percent-decoded ("%41" is "A"; "+"
// stays "+"; a "%" not followed by two hexadecimal digits stays as it is).
std::vector<std::pair<std::string, std::string>> ParseFormText(std::string_view body);

// A form request ("application/x-www-form-urlencoded"): the fields method, sessionid,
// task, job_id and provider_name (names matched ignoring ASCII case; others ignored).
WireRequest DecodeFormRequest(std::string_view body);

// A binary request ("application/octet-stream") from its two headers and its body, which
// is unpacked when it starts with "gzipv2". Throws EZDecompressionError for a damaged
// payload.
WireRequest DecodeBinaryRequest(std::string method, std::string sessionId, std::string body);

// The reply body for a result text: with `compress`, a text longer than 8192 bytes becomes
// "gzipv2" + gzip member. With `damage` the text is always sent compressed, with a wrong
// CRC-32 in the member's trailer, so that the receiver's check fails.
std::string EncodeReply(std::string text, bool compress, bool damage);
