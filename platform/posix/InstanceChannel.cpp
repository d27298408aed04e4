// The socket is a stream socket of the AF_UNIX family. Its path is reached
// through an open descriptor of the runtime folder (/proc/self/fd/N/...), so
// that a long runtime folder never exceeds the short path limit of such
// sockets. A message is one byte; the listener reads it from a peer of the
// same user only.
#include "platform/InstanceChannel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/KnownFolders.h"
#include "platform/NamedMutex.h"
#include "platform/posix/PosixError.h"

namespace platform {
namespace {

constexpr char kMessage = 'R';
constexpr int kPeerTimeoutMs = 1000;

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : FFd(fd) {}
  ~Descriptor() {
    if (FFd >= 0) close(FFd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return FFd; }
  int Release() {
    int fd = FFd;
    FFd = -1;
    return fd;
  }
  void Reset(int fd) {
    if (FFd >= 0) close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The socket address of `file` inside the folder open as `folder`.
sockaddr_un AddressIn(int folder, const std::string& file) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + file;
  if (path.size() >= sizeof(address.sun_path)) {
    ThrowOSError("instance socket " + file, ENAMETOOLONG);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

int OpenFolder(const std::string& folder) {
  return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// True when a live listener answers on the socket.
bool Connect(int socketFd, const sockaddr_un& address) {
  while (connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool PeerIsThisUser(int connection) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == getuid();
}

// Reads the one byte of a message, waiting at most kPeerTimeoutMs.
bool ReadMessage(int connection) {
  pollfd entry{connection, POLLIN, 0};
  if (poll(&entry, 1, kPeerTimeoutMs) <= 0) return false;
  char byte = 0;
  return recv(connection, &byte, 1, 0) == 1 && byte == kMessage;
}

}  // namespace

struct InstanceListener::State {
  std::string path;
  Descriptor socket;
  Descriptor stop;
  std::function<void()> onMessage;
  std::thread thread;

  void Serve() {
    pollfd entries[2] = {{socket.Get(), POLLIN, 0}, {stop.Get(), POLLIN, 0}};
    while (true) {
      entries[0].revents = entries[1].revents = 0;
      if (poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[1].revents != 0) return;
      if ((entries[0].revents & POLLIN) == 0) continue;
      Descriptor connection(accept4(socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.Get() < 0) continue;
      if (!PeerIsThisUser(connection.Get())) continue;
      if (ReadMessage(connection.Get())) onMessage();
    }
  }
};

InstanceListener::InstanceListener(std::unique_ptr<State> state) : FState(std::move(state)) {}

InstanceListener::~InstanceListener() {
  uint64_t one = 1;
  if (write(FState->stop.Get(), &one, sizeof(one)) < 0) {
    // The thread then ends with the process; nothing else can be done here.
  }
  if (FState->thread.joinable()) FState->thread.join();
  unlink(FState->path.c_str());
}

std::unique_ptr<InstanceListener> InstanceListener::Listen(const std::string& name,
                                                           std::function<void()> onMessage) {
  auto state = std::make_unique<State>();
  state->path = InstanceSocketFile(name);
  state->onMessage = std::move(onMessage);
  std::string folderPath = RuntimeFolder();
  Descriptor folder(OpenFolder(folderPath));
  if (folder.Get() < 0) ThrowOSError(folderPath, errno);
  sockaddr_un address = AddressIn(folder.Get(), FileNameOf(state->path));

  Descriptor socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socketFd.Get() < 0) ThrowOSError(state->path, errno);
  // The runtime folder is the user's own; the socket is made owner-only as
  // well right after it is bound (the process-wide file mask stays as it is,
  // other threads may be creating files).
  int bound = bind(socketFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  int bindError = errno;
  if (bound != 0 && bindError == EADDRINUSE) {
    Descriptor probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.Get() >= 0 && Connect(probe.Get(), address)) {
      ThrowOSError(state->path, EADDRINUSE);
    }
    // Left behind by a program that has ended.
    unlink(state->path.c_str());
    bound = bind(socketFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    bindError = errno;
  }
  if (bound != 0) ThrowOSError(state->path, bindError);
  if (chmod(state->path.c_str(), S_IRUSR | S_IWUSR) != 0 || listen(socketFd.Get(), 8) != 0) {
    int error = errno;
    unlink(state->path.c_str());
    ThrowOSError(state->path, error);
  }
  state->socket.Reset(socketFd.Release());
  state->stop.Reset(eventfd(0, EFD_CLOEXEC));
  if (state->stop.Get() < 0) {
    int error = errno;
    unlink(state->path.c_str());
    ThrowOSError(state->path, error);
  }
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->Serve(); });
  return std::unique_ptr<InstanceListener>(new InstanceListener(std::move(state)));
}

bool SendInstanceMessage(const std::string& name) {
  try {
    std::string path = InstanceSocketFile(name);
    Descriptor folder(OpenFolder(RuntimeFolder()));
    if (folder.Get() < 0) return false;
    sockaddr_un address = AddressIn(folder.Get(), FileNameOf(path));
    Descriptor socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socketFd.Get() < 0 || !Connect(socketFd.Get(), address)) return false;
    return send(socketFd.Get(), &kMessage, 1, MSG_NOSIGNAL) == 1;
  } catch (...) {
    return false;
  }
}

std::string InstanceSocketFile(const std::string& name) {
  std::string mutexFile = NamedMutexFile(name);
  return mutexFile.substr(0, mutexFile.size() - std::strlen(".mutex")) + ".sock";
}

}  // namespace platform
