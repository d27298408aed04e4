/*
 * Answers health checks and metrics over HTTP with an embedded libmicrohttpd daemon. Start opens
 * the listening socket and hands it to the daemon, whose own thread then calls OnRequest; that
 * picks an answer by path and passes it to Send. The two handlers therefore run on the daemon's
 * thread, not on the one that called Start, and what they read must allow for that. Stop ends the
 * thread, and the destructor calls it so that the thread never outlives the Impl it points to.
 */
#include "appserver/AdminFront.h"

#include <microhttpd.h>

#include <string_view>

#include "platform/Errors.h"
#include "platform/Sockets.h"

namespace {

// Every answer is small and made at once; a scraper that stalls is cut off soon.
constexpr unsigned kIdleSeconds = 10;
constexpr unsigned kMaxConnections = 64;
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

}  // namespace

// The daemon keeps a raw pointer to this object as its callback argument, so it must stay at one
// address until the daemon has stopped.
struct AdminFront::Impl {
  explicit Impl(Handlers handlers) : handlers(std::move(handlers)) {}

  Handlers handlers;
  MHD_Daemon* daemon = nullptr;

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* /*version*/,
                              const char* /*uploadData*/, size_t* uploadSize, void** state) {
    // The first call for a request only announces it; a body is read and ignored.
    if (*state == nullptr) {
      *state = connection;
      return MHD_YES;
    }
    // Setting the size to 0 tells the library that the bytes were consumed. It then calls again,
    // and the answer is queued in the call that brings no more data.
    if (*uploadSize > 0) {
      *uploadSize = 0;
      return MHD_YES;
    }
    Impl& self = *static_cast<Impl*>(cls);
    const std::string_view path = url;
    const std::string_view verb = method;
    const bool known = path == "/livez" || path == "/readyz" || path == "/metrics";
    // The path is judged before the method: POST to an unknown path gets 404, POST to "/livez"
    // gets 405.
    if (!known) return Send(connection, MHD_HTTP_NOT_FOUND, "not found\n", kTextType);
    if (verb != "GET" && verb != "HEAD") {
      return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET only\n", kTextType);
    }
    if (path == "/livez") return Send(connection, MHD_HTTP_OK, "ok\n", kTextType);
    if (path == "/readyz") {
      const std::string reason = self.handlers.notReadyReason();
      if (reason.empty()) return Send(connection, MHD_HTTP_OK, "ready\n", kTextType);
      return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "not ready: " + reason + "\n",
                  kTextType);
    }
    return Send(connection, MHD_HTTP_OK, self.handlers.metricsText(), kMetricsType);
  }

  static MHD_Result Send(MHD_Connection* connection, unsigned status, const std::string& body,
                         const char* contentType) {
    // The library sends the answer after this function has returned, when `body`, often a
    // temporary, is gone; hence the copy.
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Gives up only this function's reference; a queued response is kept by the connection until
    // it is sent.
    MHD_destroy_response(response);
    return queued;
  }
};

AdminFront::AdminFront(Handlers handlers) : FImpl(std::make_unique<Impl>(std::move(handlers))) {}

AdminFront::~AdminFront() { Stop(); }

int AdminFront::Start(const std::string& host, int port) {
  // The socket is opened here and not by the daemon, so that the port actually bound is known when
  // `port` is 0.
  platform::ListeningSocket socket = platform::OpenListeningSocket(host, port);
  FImpl->daemon =
      MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
                       &Impl::OnRequest, FImpl.get(), MHD_OPTION_LISTEN_SOCKET,
                       static_cast<MHD_socket>(socket.handle), MHD_OPTION_CONNECTION_TIMEOUT,
                       kIdleSeconds, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_END);
  // No daemon took over the socket, so it is closed here before the throw.
  if (FImpl->daemon == nullptr) {
    platform::CloseSocket(socket.handle);
    throw Exception("Cannot start the admin server on " + host + ":" + std::to_string(port));
  }
  return socket.port;
}

void AdminFront::Stop() {
  if (FImpl->daemon == nullptr) return;
  // Returns once the serving thread has ended; no handler runs after that. Clearing the pointer
  // makes a second Stop, such as the destructor's, do nothing.
  MHD_stop_daemon(FImpl->daemon);
  FImpl->daemon = nullptr;
}
