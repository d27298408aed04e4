#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Notifications of changes to folders, for a reader that keeps what it listed and must learn
// when a listing went stale.
//
// The notifications are the kernel's own and see every change made through this machine's
// kernel: an entry created, removed or renamed in a watched folder, a file in it written,
// truncated or given new attributes or a new time, and the folder itself removed or
// renamed. They do not see changes that another machine makes on a network or cluster file
// system, nor those a user-space file system makes behind the kernel's back; ask
// ChangesAreNotified before trusting them for a folder. Writes through a memory mapping are
// not reported either.
namespace platform {

// True when the file system holding `folder` is a local one whose changes all pass through
// this kernel (ext4, XFS, Btrfs, tmpfs, overlay and the like), so that a FolderWatch sees
// them. False for network, cluster and user-space file systems (NFS, SMB, 9p, FUSE...), for
// every type it does not know, and when the folder cannot be asked.
bool ChangesAreNotified(const std::string& folder);

// A set of watched folders and the changes reported for them.
//
// Owned by one user; not thread-safe: the user serialises every call. The kernel queues the
// changes until Drain takes them; a queue that overflowed loses them, which Drain reports.
class FolderWatch {
 public:
  // What a watch reports besides the folder's own removal or renaming.
  enum class Reported {
    Everything,  // every change listed at the top of this header
    Names,       // entries created, removed and renamed only: writes and new attributes or
                 // times of the entries are left out, so that the queue holds the names alone
  };

  // Throws EOSError when the system gives no notifications (a process or user limit).
  explicit FolderWatch(Reported reported = Reported::Everything);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Starts watching a folder (through links) and returns the number the changes of that
  // folder carry; watching a folder that is already watched returns its number again.
  // Changes made after the call returns are reported. Throws EOSError when the path is no
  // folder or cannot be watched, among others when the user's limit of watches is reached
  // (ENOSPC).
  int Watch(const std::string& folder);

  // An entry that came into a watched folder (created, linked or renamed into it) or left it
  // (removed or renamed away).
  struct NameChange {
    int folder;  // the number Watch returned
    std::string name;
    bool present;  // true: it came; false: it left
    bool operator==(const NameChange&) const = default;
  };

  // What changed since the last Drain. Numbers are those Watch returned; each list but
  // `names` holds a number (or a pair) once, in no particular order.
  struct Changes {
    // Folders with a changed entry (created, removed, renamed, written, new attributes).
    std::vector<int> folders;
    // Entries of those folders that are folders themselves and changed, by name: what lies
    // below them may have changed too (a folder renamed away, another renamed in its place).
    std::vector<std::pair<int, std::string>> subfolders;
    // Folders that were removed or renamed themselves, or are no longer watched.
    std::vector<int> moved;
    // Folders that are no longer watched (removed, or on a file system that went away); a
    // later Watch of the same path may return the number again.
    std::vector<int> ended;
    // Every entry that came or left, in the order of the changes, so that applying them in
    // turn to a listing taken after the watch started gives the folder as it now is.
    std::vector<NameChange> names;
    // Changes were lost: every listing may be stale.
    bool overflow = false;
  };

  // Takes every change queued by now without waiting. Throws EOSError when the queue cannot
  // be read.
  Changes Drain();

 private:
  int FHandle = -1;
  uint32_t FEvents = 0;  // the kernel's events each watch asks for
};

}  // namespace platform
