#pragma once

#include <string>
#include <vector>

// The address a request comes from. Behind a load balancer every connection comes from the
// balancer, so a balancer named trusted (--trusted-proxy) tells the client's address in
// X-Forwarded-For, the last address there being the one that connected to it; the limits
// and the login throttle then count each client by its own address. A header from any
// other peer is ignored, so that a client cannot choose the address it is counted under.
std::string ForwardedPeer(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<std::string>& trustedProxies);
