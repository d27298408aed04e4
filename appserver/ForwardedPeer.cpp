#include "appserver/ForwardedPeer.h"

#include <algorithm>

#include "common/TextUtils.h"

std::string ForwardedPeer(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
  if (std::find(trustedProxies.begin(), trustedProxies.end(), peer) == trustedProxies.end()) {
    return peer;
  }
  const size_t comma = forwardedFor.rfind(',');
  const std::string last =
      Trim(comma == std::string::npos ? forwardedFor : forwardedFor.substr(comma + 1));
  return last.empty() ? peer : last;
}
