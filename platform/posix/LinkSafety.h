#pragma once

#include <string>

// The two ways RequireNoLinkBeneath resolves a path, each callable on its own so that
// both can be exercised whatever the running kernel offers. Private to the platform layer
// and its tests.
namespace platform::linksafety {

// Which resolution a call used.
enum class Resolution { Openat2, ComponentWalk };

// RequireNoLinkBeneath with openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS); false when the
// kernel does not offer openat2 (nothing checked then).
bool CheckWithOpenat2(const std::string& folder, const std::string& relative,
                      const std::string& path);
// RequireNoLinkBeneath one component at a time, never following a link.
void CheckByComponents(const std::string& folder, const std::string& relative,
                       const std::string& path);

}  // namespace platform::linksafety
