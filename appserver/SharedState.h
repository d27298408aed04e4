#pragma once

#include <memory>

#include "appserver/ServerOptions.h"
#include "appserver/SharedJobs.h"
#include "appserver/SharedSessions.h"

// What the instances of a fleet share: the stores of sessions and jobs on one engine. Both
// are null for an instance on its own (no --shared-state), which keeps everything in memory.
struct SharedState {
  std::shared_ptr<SharedSessionStore> sessions;
  std::shared_ptr<SharedJobStore> jobs;
};

// Connects to the engine that --shared-state names, with the password of
// --shared-state-password-file (its first line), and checks that it answers. Throws
// ESharedStateError when it does not, EOSError when the password file cannot be read.
SharedState OpenSharedState(const AppServerOptions& options);
