#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "appserver/FaultBook.h"
#include "appserver/ServerOptions.h"

// Holds requests back until several of them are being served at the same time, so that a
// test can tell for certain that the server (and the client in front of it) works on
// requests side by side: with a gate for N requests, the first N requests its selector
// matches each wait until all N have arrived and then go on together. A server or client
// that handled them one after another would leave the first waiting in vain.
//
// Each gate opens once; requests after its N pass at once. A request that waits longer than
// the limit goes on alone and is told so.
//
// Owned by the server core; shared by every request thread; all members are thread-safe.
class RequestGate {
 public:
  RequestGate(std::vector<GateRule> rules, std::chrono::milliseconds limit);

  // True when the request passes: no gate with places left selects it, or its gate opened.
  // False when it waited the whole limit and its gate stayed shut.
  bool Pass(const RequestKeys& keys);

  // True when there is no gate at all (the gates never change in number).
  bool Empty() const { return FGates.empty(); }

 private:
  struct Gate {
    GateRule rule;
    int arrived = 0;
    bool open = false;
  };

  std::chrono::milliseconds FLimit;
  std::mutex FMutex;
  std::condition_variable FOpened;
  std::vector<Gate> FGates;
};
