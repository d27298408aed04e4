#include "updater/InstanceMessage.h"

#include "launch/RunLog.h"
#include "platform/Errors.h"
#include "platform/InstanceChannel.h"
#include "ui/Application.h"
#include "ui/Toolkit.h"

TInstanceMessage::TInstanceMessage(const std::string& instanceName) {
  try {
    FListener = platform::InstanceListener::Listen(instanceName, [] {
      // On the listener's thread: the windows belong to the main thread.
      Application().Post([] { GetToolkit()->BringToFront(); });
    });
  } catch (const Exception& error) {
    LogException(error);
  }
}

TInstanceMessage::~TInstanceMessage() = default;
