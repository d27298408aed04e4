#pragma once

#include <functional>
#include <memory>
#include <string>

// The instance message between the processes of one user: a running program
// listens on a local socket named after its instance name, and a second
// program that finds it running sends it a message instead of starting
// again (the running one then comes to the front).
//
// The socket lies in RuntimeFolder() (private to the user), is made
// owner-only, and a connection from a process of another user is dropped
// unread.
namespace platform {

// A listener on the socket of one instance name. Owned by the program for
// as long as it wants the messages; destroying it stops the listening thread
// and removes the socket. Construction and destruction on one thread; the
// callback runs on the listener's own thread.
class InstanceListener {
 public:
  // Starts listening; `onMessage` is called once per message received.
  // A socket left behind by a program that has ended is replaced. Throws
  // EOSError when the socket cannot be made, or when another live listener
  // already holds the name.
  static std::unique_ptr<InstanceListener> Listen(const std::string& name,
                                                  std::function<void()> onMessage);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  struct State;
  explicit InstanceListener(std::unique_ptr<State> state);
  std::unique_ptr<State> FState;
};

// Sends the instance message to the listener of `name`. True when a
// listener took it; false when nobody listens. Never throws; waits at most
// about a second.
bool SendInstanceMessage(const std::string& name);

// The socket file behind a name: RuntimeFolder() + "/" + the name escaped
// as for a named mutex, + ".sock".
std::string InstanceSocketFile(const std::string& name);

}  // namespace platform
