#pragma once

#include <memory>
#include <string>

namespace platform {
class InstanceListener;
}

// The instance message of the running updater: while an object of this
// class lives, a message sent to the instance name (a client started during
// the update) restores the main window if it is minimised and brings the
// updater's windows to the front, on the main thread.
//
// Owned by the program's entry for the run; made and destroyed on the main
// thread. A socket that cannot be made only costs the message: it is logged
// and the run goes on.
class TInstanceMessage {
 public:
  explicit TInstanceMessage(const std::string& instanceName);
  ~TInstanceMessage();
  TInstanceMessage(const TInstanceMessage&) = delete;
  TInstanceMessage& operator=(const TInstanceMessage&) = delete;

  bool Listening() const { return FListener != nullptr; }

 private:
  std::unique_ptr<platform::InstanceListener> FListener;
};
