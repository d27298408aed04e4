#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Compression.h"
#include "platform/Errors.h"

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
  // get_metadata: answer with the metadata record (WireReply::metadata) instead of its
  // document, for a front that carries the metadata as arrays.
  bool metadataRecord = false;
  std::string peer;  // the client's address as the front tells it; empty: unknown
};

// A request body that is larger than allowed once decoded.
class EBodyTooLarge : public Exception {
 public:
  explicit EBodyTooLarge(size_t limit);
  const char* ClassName() const override { return "EBodyTooLarge"; }
};

// The fields of an "application/x-www-form-urlencoded" body: split at "&", each at its
// first "=" (a field without one has an empty value); names and values decoded once: "+"
// is a space and "%" with two hexadecimal digits the byte they give. Throws EConvertError
// naming the field for a "%" not followed by two hexadecimal digits.
std::vector<std::pair<std::string, std::string>> ParseFormText(std::string_view body);

// A form request ("application/x-www-form-urlencoded"): the fields method, sessionid,
// task, job_id and provider_name (names matched ignoring ASCII case; others ignored).
// Throws EConvertError as ParseFormText.
WireRequest DecodeFormRequest(std::string_view body);

// A binary request ("application/octet-stream") from its two headers and its body, which
// is unpacked when it starts with "gzipv2". Throws EZDecompressionError for a damaged
// payload and EBodyTooLarge, as soon as unpacking passes it, for a payload that unpacks to
// more than `maxBytes`.
// The size a "gzipv2" body says its text has: the ISIZE field of its gzip member's trailer
// (the size modulo 2^32, as gzip keeps it); 0 for a body too short to hold a member.
size_t DeclaredUnpackedSize(std::string_view body);

WireRequest DecodeBinaryRequest(std::string method, std::string sessionId, std::string body,
                                size_t maxBytes);

// Unpacks one gzip member fed in pieces into a text of at most `maxBytes`, with trailing
// bytes below 0x21 dropped at the end as GZipDecompress does; input after the member is
// ignored. Every unpacked byte counts against the limit as it comes out of the inflater,
// so a small body that unpacks to a flood stops at the limit. Owned by its caller; one
// thread.
class BoundedInflater {
 public:
  explicit BoundedInflater(size_t maxBytes);
  ~BoundedInflater();
  BoundedInflater(const BoundedInflater&) = delete;
  BoundedInflater& operator=(const BoundedInflater&) = delete;

  // Throws EZDecompressionError for damaged input, EBodyTooLarge once the text would grow
  // past the limit (unpacking stops there).
  void Write(std::string_view data);
  // Throws EZDecompressionError when the member is incomplete. Returns the text.
  std::string Finish();
  // The bytes of text unpacked so far.
  size_t Size() const { return FText.size(); }

 private:
  struct Stream;
  size_t FMaxBytes;
  std::string FText;
  std::unique_ptr<Stream> FStream;
  bool FDone = false;
};

// The reply body for a result text: with `compress`, a text longer than 8192 bytes becomes
// "gzipv2" + gzip member. With `damage` the text is always sent compressed, with a wrong
// CRC-32 in the member's trailer, so that the receiver's check fails.
std::string EncodeReply(std::string text, bool compress, bool damage);
