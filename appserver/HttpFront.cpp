#include "appserver/HttpFront.h"

#include <fmt/format.h>
#include <microhttpd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "appserver/AppServerCore.h"
#include "appserver/ErrorDocument.h"
#include "appserver/ForwardedPeer.h"
#include "appserver/RequestLog.h"
#include "appserver/TaskRunner.h"
#include "appserver/TlsCertificates.h"
#include "appserver/WireFormat.h"
#include "appserver/WorkerPool.h"
#include "common/Compression.h"
#include "common/TextUtils.h"
#include "platform/Errors.h"
#include "platform/Sockets.h"

namespace {

// Workers answering requests at most; more requests wait in line for one. Enough for the
// requests that wait (test gates, slow jobs) and few enough that a flood of requests that
// compute does not bury the machine in threads.
constexpr size_t kMaxWorkers = 64;
// The event threads that read and write connections.
constexpr unsigned kEventThreads = 2;
// Bytes of a refused body beyond the limit that are read and dropped before the connection
// is closed.
constexpr uint64_t kDiscardBytes = 64 * 1024 * 1024;
// The memory of one connection for its request line and headers. At most 32 KiB, which the
// library takes from the heap: a larger pool is a mapping of its own, and unmapping it at
// every closed connection stopped every core of the server for a moment.
constexpr size_t kConnectionMemory = 32 * 1024;

enum class BodyKind { None, Binary, Form, Stats };

// One request, from its first header to the end of its connection's turn with it.
struct Request {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::string peer;
  BodyKind kind = BodyKind::None;
  std::string wireMethod;  // `method` header of a binary body
  std::string sessionId;   // `sessionid` header of a binary body
  std::optional<BoundedInflater> inflater;
  std::string body;
  // The body's share of --max-memory, in whatever form it is held; handed to the core with it.
  MemoryGauge::Reservation memory;
  uint64_t announced = 0;  // Content-Length
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;

  // A refusal decided before the core saw the request.
  unsigned refusalStatus = 0;
  std::string refusalBody;

  bool answered = false;    // a response has been queued
  bool dispatched = false;  // handed to a worker
  WireReply reply;          // the worker's answer, once the connection is resumed
  std::string status = "aborted";
};

// Set while the library closes a connection on the front's own word (a dropped reply), so
// that its complaint about the closing is not written as if something had failed.
thread_local bool tDropping = false;

std::string Header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

std::string ErrorBody(const std::string& message) {
  return ErrorResultText(MakeRefusal(refusal::kBadRequest, message));
}

// GnuTLS's priorities for HTTPS: TLS 1.2 and 1.3 only, key exchanges with
// forward secrecy only (ECDHE; no static RSA, no finite-field DHE), AEAD
// ciphers only (no CBC), as current server guidance asks.
constexpr const char* kTlsPriorities =
    "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-RSA:-DHE-RSA:-DHE-DSS:-AES-128-CBC:"
    "-AES-256-CBC:-CAMELLIA-128-CBC:-CAMELLIA-256-CBC:-3DES-CBC:-ARCFOUR-128";

}  // namespace

struct HttpFront::Impl {
  Impl(AppServerCore& core, FrontSettings settings, RequestLog& log)
      : core(core), settings(std::move(settings)), log(log) {}

  AppServerCore& core;
  FrontSettings settings;
  RequestLog& log;
  platform::ListeningSocket socket;
  MHD_Daemon* daemon = nullptr;
  WorkerPool workers{kMaxWorkers};
  TlsCertificates certificates;  // in force for new handshakes, when HTTPS

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stopRequested = false;
  bool serving = false;  // the daemon runs and no stop was asked for
  int inFlight = 0;      // requests handed to workers whose connections are suspended

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* uploadData,
                              size_t* uploadSize, void** state);
  static void OnCompleted(void* cls, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode code);
  static void OnLibraryMessage(void* cls, const char* format, va_list arguments);

  // How many bytes of a refused body are read and thrown away at most.
  uint64_t DiscardLimit() const { return settings.maxBodyBytes + kDiscardBytes; }

  void Begin(MHD_Connection* connection, const char* url, const char* method, Request& request);
  void Take(Request& request, std::string_view data);
  void Refuse(Request& request, unsigned status, std::string body);
  MHD_Result Send(MHD_Connection* connection, Request& request, unsigned status, std::string body,
                  const char* contentType);
  // Sends a body shared with other replies; the response keeps it alive until it is sent.
  MHD_Result Send(MHD_Connection* connection, Request& request, unsigned status,
                  std::shared_ptr<const std::string> body, const char* contentType);
  void Dispatch(MHD_Connection* connection, Request& request);
};

MHD_Result HttpFront::Impl::OnRequest(void* cls, MHD_Connection* connection, const char* url,
                                      const char* method, const char* /*version*/,
                                      const char* uploadData, size_t* uploadSize, void** state) {
  Impl& self = *static_cast<Impl*>(cls);
  tDropping = false;
  auto* request = static_cast<Request*>(*state);
  if (request == nullptr) {
    request = new Request;
    *state = request;
    self.Begin(connection, url, method, *request);
    // A body announced far beyond the limit is not waited for.
    if (request->refusalStatus != 0 && request->announced > self.DiscardLimit()) {
      return self.Send(connection, *request, request->refusalStatus,
                       std::move(request->refusalBody), "application/octet-stream");
    }
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    request->bytesIn += *uploadSize;
    if (request->refusalStatus == 0) self.Take(*request, std::string_view(uploadData, *uploadSize));
    *uploadSize = 0;
    // The rest of a refused body is read and thrown away, so that the client, still
    // sending, gets the answer; a body far beyond the limit ends the connection instead.
    if (request->refusalStatus != 0 && request->bytesIn > self.DiscardLimit()) return MHD_NO;
    return MHD_YES;
  }
  if (request->answered) return MHD_YES;
  if (request->refusalStatus != 0) {
    return self.Send(connection, *request, request->refusalStatus, std::move(request->refusalBody),
                     "application/octet-stream");
  }
  if (request->kind == BodyKind::Stats) {
    if (!platform::IsLoopbackAddress(request->peer))
      return self.Send(connection, *request, 403, "", "text/plain");
    return self.Send(connection, *request, 200, self.core.StatsText(), "text/plain; charset=utf-8");
  }
  if (!request->dispatched) {
    if (request->inflater) {
      try {
        request->body = request->inflater->Finish();
      } catch (const EZDecompressionError& error) {
        return self.Send(connection, *request, 400,
                         ErrorBody("Тело запроса повреждено: " + error.Message()),
                         "application/octet-stream");
      }
      request->inflater.reset();
    }
    // A chunk that is kept already goes out at once, without the trip to a worker and back.
    if (request->kind == BodyKind::Binary) {
      if (std::optional<WireReply> kept = self.core.KeptAnswer(
              request->wireMethod, request->sessionId, request->body, request->peer)) {
        request->reply = std::move(*kept);
        request->body = std::string();
        return self.Send(connection, *request, 200, request->reply.sharedBody,
                         "application/octet-stream");
      }
    }
    self.Dispatch(connection, *request);
    return MHD_YES;
  }
  // The worker has answered and resumed the connection.
  if (request->reply.dropConnection) {
    request->status = "dropped";
    tDropping = true;
    return MHD_NO;
  }
  if (request->reply.sharedBody) {
    return self.Send(connection, *request, 200, std::move(request->reply.sharedBody),
                     "application/octet-stream");
  }
  return self.Send(connection, *request, 200, std::move(request->reply.body),
                   "application/octet-stream");
}

void HttpFront::Impl::Begin(MHD_Connection* connection, const char* url, const char* method,
                            Request& request) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info != nullptr) request.peer = platform::SocketAddressText(info->client_addr);
  if (!settings.trustedProxies.empty()) {
    request.peer =
        ForwardedPeer(request.peer, Header(connection, "X-Forwarded-For"), settings.trustedProxies);
  }
  std::string path = url;
  std::string verb = method;
  if (path == "/stats" && verb == "GET") {
    request.kind = BodyKind::Stats;
    return;
  }
  if (path != "/") return Refuse(request, 404, "");
  if (verb != "POST") return Refuse(request, 405, "");

  std::string contentType = Header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
  if (contentType.starts_with("application/octet-stream")) {
    request.kind = BodyKind::Binary;
    request.wireMethod = Header(connection, "method");
    request.sessionId = Header(connection, "sessionid");
  } else if (contentType.starts_with("application/x-www-form-urlencoded")) {
    request.kind = BodyKind::Form;
  } else {
    return Refuse(request, 415, ErrorBody("Неизвестный тип тела запроса: " + contentType));
  }

  std::string encoding = LowerCaseAscii(Header(connection, MHD_HTTP_HEADER_CONTENT_ENCODING));
  if (encoding == "gzip" || encoding == "x-gzip") {
    request.inflater.emplace(settings.maxBodyBytes);
  } else if (!encoding.empty() && encoding != "identity") {
    return Refuse(request, 415, ErrorBody("Неизвестное кодирование тела запроса: " + encoding));
  }
  std::string length = Header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
  std::from_chars(length.data(), length.data() + length.size(), request.announced);
  if (request.announced > settings.maxBodyBytes) {
    Refuse(request, 413, ErrorBody(EBodyTooLarge(settings.maxBodyBytes).Message()));
  }
}

void HttpFront::Impl::Take(Request& request, std::string_view data) {
  try {
    // The bytes on the wire count as well: a body is never held beyond the limit, in
    // whatever form.
    if (request.bytesIn > settings.maxBodyBytes) throw EBodyTooLarge(settings.maxBodyBytes);
    if (request.inflater) {
      request.inflater->Write(data);
    } else {
      request.body.append(data);
    }
    if (!request.memory.Attached()) request.memory = core.Memory().Start();
    if (!request.memory.HoldTotal(request.inflater ? request.inflater->Size()
                                                   : request.body.size())) {
      request.inflater.reset();
      request.body = std::string();
      request.memory.Release();
      Refuse(request, 503, core.BusyText());
    }
  } catch (const EBodyTooLarge& error) {
    request.inflater.reset();
    request.body = std::string();
    Refuse(request, 413, ErrorBody(error.Message()));
  } catch (const EZDecompressionError& error) {
    request.inflater.reset();
    request.body = std::string();
    Refuse(request, 400, ErrorBody("Тело запроса повреждено: " + error.Message()));
  }
}

void HttpFront::Impl::Refuse(Request& request, unsigned status, std::string body) {
  request.refusalStatus = status;
  request.refusalBody = std::move(body);
}

MHD_Result HttpFront::Impl::Send(MHD_Connection* connection, Request& request, unsigned status,
                                 std::string body, const char* contentType) {
  return Send(connection, request, status, std::make_shared<const std::string>(std::move(body)),
              contentType);
}

MHD_Result HttpFront::Impl::Send(MHD_Connection* connection, Request& request, unsigned status,
                                 std::shared_ptr<const std::string> body, const char* contentType) {
  using Owner = std::shared_ptr<const std::string>;
  request.answered = true;
  request.status = std::to_string(status);
  request.bytesOut = body->size();
  auto* owner = new Owner(std::move(body));
  // The library only reads the buffer; it calls back when the response is gone.
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      (*owner)->size(), const_cast<char*>((*owner)->data()),
      [](void* held) { delete static_cast<Owner*>(held); }, owner);
  if (response == nullptr) {
    delete owner;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

void HttpFront::Impl::Dispatch(MHD_Connection* connection, Request& request) {
  request.dispatched = true;
  MHD_suspend_connection(connection);
  {
    std::lock_guard lock(mutex);
    ++inFlight;
  }
  workers.Submit([this, connection, &request] {
    try {
      if (request.kind == BodyKind::Binary) {
        request.reply =
            core.HandleBinary(std::move(request.wireMethod), std::string(request.sessionId),
                              std::move(request.body), request.peer, std::move(request.memory));
      } else {
        request.memory.Release();
        request.reply = core.HandleForm(request.body, request.peer);
      }
    } catch (const std::exception& failure) {
      request.reply = {ErrorResultText(ExceptionError(failure))};
    }
    request.body = std::string();
    // Once resumed, the connection (and the request with it) belongs to the event thread.
    MHD_resume_connection(connection);
    std::lock_guard lock(mutex);
    // Serve waits for the stop and then for the last request in flight, nothing else.
    if (--inFlight == 0 && stopRequested) changed.notify_all();
  });
}

void HttpFront::Impl::OnCompleted(void* cls, MHD_Connection* /*connection*/, void** state,
                                  MHD_RequestTerminationCode /*code*/) {
  Impl& self = *static_cast<Impl*>(cls);
  auto* request = static_cast<Request*>(*state);
  if (request == nullptr) return;
  *state = nullptr;
  RequestLog::Line line;
  line.peer = request->peer;
  line.sessionId = request->reply.sessionId.empty() ? request->sessionId : request->reply.sessionId;
  line.method = request->reply.keys.method;
  line.task = request->reply.keys.TaskKey();
  if (request->kind == BodyKind::Stats) line.method = "stats";
  line.status = request->status;
  line.bytesIn = request->bytesIn;
  line.bytesOut = request->bytesOut;
  line.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - request->started)
                          .count();
  self.log.Write(line);
  delete request;
}

void HttpFront::Impl::OnLibraryMessage(void* cls, const char* format, va_list arguments) {
  if (tDropping) {
    tDropping = false;
    return;
  }
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  // The library closes a connection over either cap at once, without an answer, and says
  // so in the same words for both: name them, and the switches that raise them.
  if (std::string_view(text).starts_with("Server reached connection limit")) {
    const FrontSettings& s = static_cast<Impl*>(cls)->settings;
    std::fprintf(stderr,
                 "appserver: a new connection was closed unanswered: %d connections from its "
                 "address (--max-connections-per-peer) or %d in all (--max-connections) are "
                 "open\n",
                 s.maxConnectionsPerPeer, s.maxConnections);
    return;
  }
  std::fprintf(stderr, "appserver: %s", text);
}

HttpFront::HttpFront(AppServerCore& core, FrontSettings settings, RequestLog& log)
    : FImpl(std::make_unique<Impl>(core, std::move(settings), log)) {}

HttpFront::~HttpFront() {
  if (FImpl->daemon != nullptr) MHD_stop_daemon(FImpl->daemon);
  platform::CloseSocket(FImpl->socket.handle);
}

int HttpFront::Bind(const std::string& host, int port) {
  FImpl->socket = platform::OpenListeningSocket(host, port);
  return FImpl->socket.port;
}

void HttpFront::Serve() {
  Impl& impl = *FImpl;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                   MHD_USE_ERROR_LOG;
  bool tls = !impl.settings.tlsCertificate.empty();
  if (tls) {
    flags |= MHD_USE_TLS;
    impl.certificates.Replace(impl.settings.tlsCertificate, impl.settings.tlsKey);
    TlsCertificates::SetCurrent(&impl.certificates);
  }
  const FrontSettings& s = impl.settings;
  impl.daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Impl::OnRequest, &impl, MHD_OPTION_EXTERNAL_LOGGER,
      &Impl::OnLibraryMessage, &impl, MHD_OPTION_LISTEN_SOCKET,
      static_cast<MHD_socket>(impl.socket.handle), MHD_OPTION_THREAD_POOL_SIZE, kEventThreads,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(s.idleTimeoutSeconds),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(s.maxConnectionsPerPeer),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(s.maxConnections),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_NOTIFY_COMPLETED,
      &Impl::OnCompleted, &impl, tls ? MHD_OPTION_HTTPS_CERT_CALLBACK : MHD_OPTION_END,
      &TlsCertificates::Retrieve, MHD_OPTION_HTTPS_PRIORITIES, kTlsPriorities, MHD_OPTION_END);
  if (impl.daemon == nullptr) {
    throw Exception(tls ? "Cannot start the HTTPS server (does the key fit the certificate?)"
                        : "Cannot start the HTTP server");
  }
  // The daemon owns the socket now.
  impl.socket.handle = -1;

  std::unique_lock lock(impl.mutex);
  impl.serving = !impl.stopRequested;
  impl.changed.wait(lock, [&] { return impl.stopRequested; });
  // No new connections; the requests with the workers are answered before the
  // connections close.
  MHD_socket listening = MHD_quiesce_daemon(impl.daemon);
  impl.changed.wait(lock, [&] { return impl.inFlight == 0; });
  MHD_Daemon* daemon = impl.daemon;
  impl.daemon = nullptr;
  lock.unlock();
  MHD_stop_daemon(daemon);
  if (listening != MHD_INVALID_SOCKET) platform::CloseSocket(listening);
  impl.workers.Stop();
}

void HttpFront::Stop() {
  std::lock_guard lock(FImpl->mutex);
  FImpl->stopRequested = true;
  FImpl->serving = false;
  FImpl->changed.notify_all();
}

void HttpFront::ReplaceTlsCertificate(const std::string& certificatePem,
                                      const std::string& keyPem) {
  if (FImpl->settings.tlsCertificate.empty()) throw Exception("The server does not serve HTTPS");
  FImpl->certificates.Replace(certificatePem, keyPem);
}

bool HttpFront::Serving() const {
  std::lock_guard lock(FImpl->mutex);
  return FImpl->serving;
}

size_t HttpFront::OpenConnections() const {
  // Under the lock, so that the daemon is not stopped while it is asked.
  std::lock_guard lock(FImpl->mutex);
  if (!FImpl->serving || FImpl->daemon == nullptr) return 0;
  const MHD_DaemonInfo* info =
      MHD_get_daemon_info(FImpl->daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
  return info == nullptr ? 0 : info->num_connections;
}
