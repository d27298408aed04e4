#pragma once

#include <string>

// The readiness protocol of the service manager: a service of Type=notify sends state lines
// ("READY=1", "RELOADING=1", "STATUS=...") as one datagram to the socket named by
// NOTIFY_SOCKET. Without that variable (started by hand, or by a test) nothing is sent.
namespace platform {

// Sends `state` (lines "KEY=VALUE" separated by "\n"); "RELOADING=1" goes with the
// monotonic time the manager asks for. Returns false when no manager listens or the
// datagram could not be sent; a service goes on either way.
bool NotifyServiceManager(const std::string& state);

}  // namespace platform
