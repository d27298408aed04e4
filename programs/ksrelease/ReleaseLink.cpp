/*
 * Checks that a path is free or a symbolic link, and points that link at a release folder by
 * renaming a prepared link over it.
 */
#include "programs/ksrelease/ReleaseLink.h"

#include <filesystem>
#include <system_error>

#include "platform/Errors.h"

namespace ksrelease {

namespace fs = std::filesystem;

void RequireReleaseLink(const std::string& link) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(link, error);
  if (fs::exists(status) && !fs::is_symlink(status)) {
    throw Exception(link + ": не символическая ссылка; выпуск переключает только ссылка");
  }
}

void SwitchReleaseLink(const std::string& link, const std::string& release) {
  RequireReleaseLink(link);
  std::error_code error;
  const fs::path folder = fs::absolute(link).parent_path();
  // Both sides are resolved first, since a relative link is followed from its real folder: for
  // /srv/current and /srv/releases/7 the target is releases/7.
  const fs::path target = fs::relative(fs::canonical(release), fs::canonical(folder));
  const fs::path fresh = fs::path(fs::absolute(link)).concat(".new");
  fs::remove(fresh, error);  // left by a switch that was broken off
  fs::create_directory_symlink(target, fresh, error);
  if (error) throw EOSError(fresh.string() + ": " + error.message(), error.value());
  fs::rename(fresh, link, error);
  if (error) {
    // A separate code keeps the rename's error for the message below.
    std::error_code ignored;
    fs::remove(fresh, ignored);
    throw EOSError(link + ": " + error.message(), error.value());
  }
}

}  // namespace ksrelease
