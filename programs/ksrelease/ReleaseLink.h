#pragma once

#include <string>

namespace ksrelease {

// Publishes the release folder `release` by turning the symbolic link `link` (the folder an
// update server serves as its master) to it in one rename: a new link is made beside it and
// renamed over the old one, so that a reader finds the old release or the new one, never
// none. The link names the release relative to the link's folder. Throws Exception when
// `link` exists and is not a symbolic link (a master folder is never replaced), and EOSError
// with the system's reason when the link cannot be made or renamed.
void SwitchReleaseLink(const std::string& link, const std::string& release);

// Throws the Exception of SwitchReleaseLink when `link` exists and is not a symbolic link, so
// that a release is not signed for a switch that cannot be made.
void RequireReleaseLink(const std::string& link);

}  // namespace ksrelease
