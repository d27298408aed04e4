#include "platform/FolderWatch.h"

#include <errno.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/posix/PosixError.h"

namespace platform {

namespace {

// File system types (statfs f_type) whose every change goes through this kernel. Network,
// cluster and FUSE types are missing on purpose, and so is everything not known here.
constexpr uint64_t kLocalFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x794C7630,  // overlay
    0xF2F52010,  // F2FS
    0x52654973,  // ReiserFS
    0x3153464A,  // JFS
    0x2FC12FC1,  // ZFS
    0xCA451A4E,  // bcachefs
    0x73717368,  // SquashFS
    0x00009660,  // ISO 9660
    0x00004D44,  // FAT
    0x2011BAB0,  // exFAT
    0x7366746E,  // NTFS (the kernel's driver)
};

// Everything that makes a listing (names, sizes, times, kinds) stale, and the folder's own
// end. Reads and opens are left out: the reader's own listing must not report itself.
constexpr uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                    IN_ONLYDIR;
// The names of the entries and the folder's own end.
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

bool ChangesAreNotified(const std::string& folder) {
  struct statfs info {};
  if (statfs(folder.c_str(), &info) != 0) return false;
  const auto type = static_cast<uint64_t>(static_cast<uint32_t>(info.f_type));
  return std::find(std::begin(kLocalFileSystems), std::end(kLocalFileSystems), type) !=
         std::end(kLocalFileSystems);
}

FolderWatch::FolderWatch(Reported reported)
    : FHandle(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      FEvents(reported == Reported::Names ? kNameEvents : kWatchedEvents) {
  if (FHandle < 0) ThrowOSError("inotify_init1", errno);
}

FolderWatch::~FolderWatch() { close(FHandle); }

int FolderWatch::Watch(const std::string& folder) {
  int number = inotify_add_watch(FHandle, folder.c_str(), FEvents);
  if (number < 0) ThrowOSError(folder, errno);
  return number;
}

FolderWatch::Changes FolderWatch::Drain() {
  Changes changes;
  alignas(inotify_event) char buffer[64 * 1024];
  // A read returns every queued event that fits: one that leaves room for
  // the largest event emptied the queue, and asking again would only hear so.
  constexpr size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;
  for (bool drained = false; !drained;) {
    ssize_t got = read(FHandle, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      ThrowOSError("inotify", errno);
    }
    if (got == 0) break;
    drained = static_cast<size_t>(got) + kLargestEvent <= sizeof buffer;
    for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      at += sizeof(inotify_event) + event.len;
      if (event.mask & IN_Q_OVERFLOW) {
        changes.overflow = true;
        continue;
      }
      if (event.wd < 0) continue;
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
        changes.moved.push_back(event.wd);
        if (event.mask & IN_IGNORED) changes.ended.push_back(event.wd);
        continue;
      }
      changes.folders.push_back(event.wd);
      if (event.len == 0) continue;
      const char* text = buffer + at - event.len;
      std::string name(text, strnlen(text, event.len));
      if (event.mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)) {
        changes.names.push_back({event.wd, name, (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0});
      }
      if (event.mask & IN_ISDIR) changes.subfolders.emplace_back(event.wd, std::move(name));
    }
  }
  auto unique = [](auto& items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
  };
  unique(changes.folders);
  unique(changes.subfolders);
  unique(changes.moved);
  unique(changes.ended);
  return changes;
}

}  // namespace platform
