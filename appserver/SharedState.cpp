/*
 * Builds one Redis client for both shared stores, or returns null stores when no engine is
 * configured.
 */
#include "appserver/SharedState.h"

#include "common/TextUtils.h"
#include "platform/FileStreams.h"

SharedState OpenSharedState(const AppServerOptions& options) {
  if (options.sharedState.empty()) return {};
  RedisEndpoint endpoint{options.sharedState, {}};
  if (!options.sharedStatePasswordFile.empty()) {
    std::string text = platform::ReadWholeFile(options.sharedStatePasswordFile);
    // Without a newline, find gives npos and substr takes the whole text.
    endpoint.password = Trim(text.substr(0, text.find('\n')));
  }
  auto engine = std::make_shared<RedisClient>(std::move(endpoint));
  SharedState state;
  state.sessions = std::make_shared<SharedSessionStore>(engine);
  state.jobs = std::make_shared<SharedJobStore>(
      engine, SharedJobStore::Limits{int64_t{options.jobKeepSeconds} * 1000,
                                     static_cast<size_t>(options.maxJobBytesPerSession)});
  // Makes an unusable engine fail here, not at the first login.
  state.sessions->Check();
  return state;
}
