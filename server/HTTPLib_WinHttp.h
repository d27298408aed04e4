#pragma once

#include <cstdint>
#include <string>

#include "server/HTTPClient.h"
#include "server/HTTPCurl.h"

// The per-call HTTP back end: a new handle (and connection) for every
// request, "Accept-Encoding: identity", no time-outs, no automatic
// redirects; error statuses come back as ordinary responses.

// A failed send of this back end. The code is numbered as the platform's
// request errors are (0x80072EFD cannot connect, 0x80072EE7 name not
// resolved, 0x80072EE2 timed out, 0x80072EFE connection reset or closed
// before the whole answer arrived, 0x80072F78
// invalid server response, 0x80072F8F secure channel failure, 0x80072EE5
// invalid address, 0x80072EE6 unknown scheme, 0x80004005 anything else); the
// message is libcurl's text followed by "\r" "Error code: " and the decimal code.
class EHttpSendError : public EHttpLibError {
 public:
  using EHttpLibError::EHttpLibError;
  const char* ClassName() const override { return "EHttpSendError"; }
};

// The code of "cannot connect".
inline constexpr int32_t kCannotConnectCode = static_cast<int32_t>(0x80072EFDu);
// The code of a connection reset, aborted or closed before the whole answer
// arrived.
inline constexpr int32_t kConnectionLostCode = static_cast<int32_t>(0x80072EFEu);

namespace winhttp {

// The back end; it keeps nothing between calls. Any thread.
class TfxHttpLib : public IfxHttpLib {
 public:
  IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& params) override;
  // Kind 901: an EHttpSendError with the code kCannotConnectCode or
  // kConnectionLostCode.
  bool SameError(const std::exception& error, int errorKind) override;
};

}  // namespace winhttp

IfxHttpLibPtr NewWinHttpLib();
