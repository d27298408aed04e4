#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/tuf/MetadataFetcher.h"
#include "common/tuf/TrustedTargets.h"
#include "common/tuf/TufClient.h"
#include "common/tuf/TufError.h"
#include "engine/BackgroundDigests.h"

class TFilesList;

// The signed release an update installs, and the checks that bind an engine's
// run to it. With a trusted root on the workstation an engine opens its
// release before it writes anything (Open runs the whole client workflow
// against the master's metadata and keeps what it accepted), then tells it
// every file it is about to copy or remove, and calls CheckBeforeCommit last:
// the new files must be their targets' bytes exactly (and get the targets'
// modes), and every other file of the program folder that the masks select
// must already be its target. Each refusal is a tuf::ETufError naming the
// file or document and the failed check, logged before it is thrown; the
// engine rolls back as for any error.
//
// Without a trusted root Open logs that the update is not signed and returns
// null, and the engine works as it always has, unless the machine settings
// demand signed updates (RequireSignedUpdates), which refuses the run.
//
// Owned by the engine for one run; main thread.
class TSignedRelease {
 public:
  // The machine setting that demands signed updates: the DWORD value
  // "RequireSignedUpdates" of the key "<registry root>Updater" in the
  // machine settings store; not 0 demands them.
  static const char* const kRequireSignedValueName;
  static bool SignedUpdatesRequired();

  // The release of the master folder `masterFolder` (its ".tuf" folder) for
  // the program folder `programFolder`. Null when the workstation has no
  // trusted root and signed updates are not demanded.
  static std::unique_ptr<TSignedRelease> OpenShare(const std::string& programFolder,
                                                   const std::string& masterFolder);
  // The same over any source of metadata.
  static std::unique_ptr<TSignedRelease> Open(const std::string& programFolder,
                                              tuf::IMetadataFetcher& source);
  // Open for a run over the files `masks` select that ends when UpToDate
  // holds, with the record of the last such check (TInstalledReleaseRecord):
  // when the metadata, every check of Open passed up to the targets, shows
  // the release recorded, and the folder is listed as recorded then,
  // `installed` is set and null returned, the targets neither fetched nor
  // parsed. Otherwise the record is dropped and this is Open; UpToDate then
  // records what it finds. The folder is listed while the metadata travels.
  // OpenServerForCheck reads the metadata through the process-wide server
  // session (get_file of ".tuf\<name>").
  static std::unique_ptr<TSignedRelease> OpenServerForCheck(const std::string& programFolder,
                                                            const std::vector<std::string>& masks,
                                                            bool& installed);
  static std::unique_ptr<TSignedRelease> OpenForCheck(const std::string& programFolder,
                                                      tuf::IMetadataFetcher& source,
                                                      const std::vector<std::string>& masks,
                                                      bool& installed);

  // Refuses (ETufError, logged) the library file `path` unless it is a file
  // of the program folder `programFolder` with the length and SHA-256 of its
  // target in the targets accepted last for that folder. Without a trusted
  // root every library passes; so does every library, with a log line, while
  // no release has been accepted for the folder yet (the first update brings
  // one, and its connection may need the library).
  // `name`: the file of the program folder that `path` is a copy of (empty:
  // `path` itself must lie in the program folder).
  static void RequireAcceptedLibrary(const std::string& programFolder, const std::string& path,
                                     const std::string& name = std::string());
  // Where to load the program folder's library `name` from: the file itself,
  // unless a trusted root is installed, the file no longer matches its target
  // in the targets accepted last, and `replacement` (a file of the program
  // folder that stands in for it until something outside the updater puts it
  // in its place, as "_VURUZURE.DLL" does for "vuruzure.dll") matches that
  // target. Both are names relative to `programFolder`; the result is a full
  // path. The library is checked again as `name` when it is loaded.
  static std::string AcceptedLibrarySource(const std::string& programFolder,
                                           const std::string& name, const std::string& replacement);
  // Makes RequireAcceptedLibrary for the running program's folder the check of
  // every library the process loads (SetLibraryLoadCheck). At start.
  static void InstallLibraryCheck();
  // Tells that check that the library file `copyPath` (outside the program
  // folder) is a copy of the program folder's file `name`, to be checked as
  // that file. Main thread, before the copy is loaded.
  static void NoteLibraryCopy(const std::string& copyPath, const std::string& name);

  TSignedRelease(std::string programFolder, tuf::TrustedTargets targets);

  const tuf::TrustedTargets& Targets() const { return FTargets; }

  // Refuses (TargetUnlisted) a file to copy that the targets do not list.
  // `name` is relative to the program folder, backslashes or slashes, with or
  // without a leading separator.
  void RequireListed(const std::string& name) const;
  // Notes that `newFile` (a full path, the ".~new" file) is to become the
  // file `name`. When `written` (the file is closed and does not change any
  // more) its bytes are read back in the background from here on, while the
  // engine goes on; otherwise when CheckBeforeCommit begins.
  void NoteNewFile(const std::string& name, const std::string& newFile, bool written = true);
  // Notes that the file `name` is to be removed; refuses (TargetMismatch) a
  // file the targets list.
  void NoteRemoval(const std::string& name);

  // Before the commit: every noted new file is checked against its target
  // (length and SHA-256) and given the target's mode; every other file of the
  // program folder that `masks` select and the targets list must equal its
  // target, and every target the masks select must be there or be noted.
  void CheckBeforeCommit(const std::vector<std::string>& masks);

  // Whether the release has not changed since it was last accepted and the
  // files the masks select are exactly its targets: nothing to ask a server.
  // When it holds for a release opened by OpenForCheck, the release and the
  // listing are recorded for the next check (unless a file changed too
  // recently to be told apart from a later change, see
  // TInstalledReleaseRecord).
  bool UpToDate(const std::vector<std::string>& masks) const;

 private:
  // The files of the program folder that `masks` select, each that has the
  // length of its target with its SHA-256 (from the checksum cache where it
  // is trusted, else read, and then kept there).
  // `listedAt`, when given, receives the moment before the listing
  // (nanoseconds since the Unix epoch).
  std::unique_ptr<TFilesList> LocalFiles(const std::vector<std::string>& masks,
                                         int64_t* listedAt = nullptr) const;
  // Open, and OpenForCheck when `masks` are given.
  static std::unique_ptr<TSignedRelease> OpenRelease(const std::string& programFolder,
                                                     tuf::IMetadataFetcher& source,
                                                     const std::vector<std::string>* masks,
                                                     bool* installed);
  // The target path a name of the program folder stands for ("" when none).
  std::string TargetPathOf(const std::string& name) const;
  // Throws `error` after its log line.
  [[noreturn]] static void Refuse(const tuf::ETufError& error);

  std::string FProgramFolder;
  tuf::TrustedTargets FTargets;
  // Set by OpenForCheck: what UpToDate records, and where.
  std::optional<tuf::ReleaseIdentity> FIdentity;
  std::string FAcceptedFolder;
  struct TNewFile {
    std::string name;
    std::string path;
    std::optional<uint32_t> mode;  // its target's
    std::optional<size_t> digest;  // its number in FDigests, once queued
  };
  std::vector<TNewFile> FNewFiles;
  std::unique_ptr<TBackgroundDigests> FDigests;
  std::unordered_set<std::string> FChanged;  // target paths of the noted files
};
