#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/XmlNode.h"
#include "common/protocol/ResourceDescription.h"
#include "engine/EngineOptions.h"
#include "platform/LinkSafety.h"

class TNServer;

// The interface of the update engines, through which the update run and the
// client use them. Engines are reference counted (std::shared_ptr) and live as
// long as their last reference. Main thread only.
class IUpdateEngine {
 public:
  static constexpr const char* kInterfaceId = "{8782DE51-506C-4A0F-BD16-A5AE8F2CF70B}";

  virtual ~IUpdateEngine() = default;

  // The names of the resources the engine updates by default.
  virtual std::vector<std::string> GetResourceNames() = 0;
  // Prepares an update (the server engine switches to its update server).
  virtual void BeforeUpdate() = 0;
  // Undoes what BeforeUpdate did.
  virtual void AfterUpdate() = 0;
  // True when at least one file differs from the master copy. Changes nothing.
  virtual bool NeedUpdate() = 0;
  // Brings the files of the named resources up to date as one transaction
  // (TUpdaterTransaction): all changes are committed, or none stays.
  virtual void UpdateFiles(const std::vector<std::string>& names) = 0;
  // Extra switches for the updater's command line ("" for none).
  virtual std::string GetEngineParams() = 0;
};

// The common base of the update engines, and the home of the class operations
// the start-up, the update run and the client use: the program folder, the
// first reachable folder of a list, setting a file aside for deletion and
// starting the updater.
//
// An engine holds the program folder it updates and the resource description
// in force: an XML document whose root holds a list "RESOURCE" of resources
// (child elements named exactly "RESOURCE" with NAME, CAPTION, REQUIRED),
// each with an item list "ITEM" of file masks in the attribute PATH.
//
// Owned through std::shared_ptr; main thread only.
class TUpdateEngine : public IUpdateEngine {
 public:
  ~TUpdateEngine() override = default;

  // A copy of the required resource names, in document order.
  std::vector<std::string> GetResourceNames() override { return FResNames; }
  void BeforeUpdate() override {}
  void AfterUpdate() override {}
  std::string GetEngineParams() override { return std::string(); }

  // The folder of the running program with a trailing separator.
  static std::string GetExePath();

  // The first item of a ";"-separated list of folders that is an existing
  // folder, exactly as written in the list (trimmed). Items may be quoted
  // ("" inside quotes is one quote); outside quotes spaces and control
  // characters separate items too. Shows the hourglass meanwhile. When none
  // is reachable, logs "Ни один путь из списка <list> не доступен. " and
  // raises it as ENError (code -1) when `raiseException`, else returns "".
  static std::string LookupPath(const std::string& pathes, bool raiseException);

  // Starts "updater.exe" of the program folder with the calling program's
  // command line, "/ROOTPROCESS:" + this process's id, "/UPDATEMODE" unless
  // `interactive`, and `engineParams`. Throws EOSError when the program cannot
  // be started.
  static void StartUpdater(bool interactive, const std::string& engineParams);
  // The command line StartUpdater passes: the switch list (GetCmdLine), then
  // the items above, each after one space unless the line is still empty.
  static std::string UpdaterCommandLine(bool interactive, const std::string& engineParams);

  // Sets a file (full path) aside for deletion: gives it the second name
  // name + ".~del" (a hard link; a copy where the file system has none), so
  // that the file keeps its own name until the commit (an old file of that
  // name is removed first), and records that in the transaction (actDelete). A missing file is left
  // alone and nothing is recorded. Tries three times, pausing 500 × k ms after failed try k and
  // letting pending window messages run; then logs and raises ENError
  // "Не удалось обновить файл: " + path (code -1). The letter case of an
  // existing file is kept. A symbolic link where the file or its set-aside
  // copy should be is neither renamed nor changed: ENError
  // "Символическая ссылка вместо файла: " + its path (code -1), logged.
  void RenameToDeleted(const std::string& fileName) const;

  // Raises ENError "Символическая ссылка в папке программы: " + `path` (code
  // -1, logged) when `path` or a folder between the program folder and it is
  // a symbolic link, and the platform's error when `path` lies outside the
  // program folder. Nothing is written, deleted, renamed or changed through
  // such a link.
  void RequireNoLinkInFolder(const std::string& path) const;
  // RequireNoLinkInFolder in two halves for the many files of one pass. The
  // first looks at the way to the folder of `path` through `folders`, which
  // looks at each folder once while it lives (null: afresh); the second at
  // the last name of `path` alone. Same errors and log lines.
  void RequireNoLinkToFolderOf(const std::string& path, platform::LinkFreeFolders* folders) const;
  static void RequireNotALink(const std::string& path);

  // The safe point of a run for a cancel by Ctrl-C or by the progress
  // window's "Отмена" and for the end of the user's session: when an
  // interrupt was noted (platform::InterruptRequested), forgets it, logs
  // CancelLogLine() and raises the silent EAbort; when the session is ending
  // (SessionEnding), raises EAbort without a line, for the program's entry
  // logs the end of the session itself.
  static void CheckInterrupt();
  // The run log's line for the interrupt noted now: "Update cancelled:
  // interrupt (Ctrl-C)", or "Update cancelled: by the user" for the window's
  // cancel button. Call before the interrupt is forgotten.
  static std::string CancelLogLine();

  // Whether the user's session is ending: SIGTERM or SIGHUP has been noted
  // (platform::ShutdownSignal) or the application has been terminated for it.
  static bool SessionEnding();

  // Refuses a change list that removes the client program itself: for a
  // name (relative to `programFolder`) that means the client executable of
  // that folder, in any letter case or spelling of the path,
  // logs and raises ENError "Обновление удаляет файл клиента: " + name (code
  // -1). Without it nothing could start the next update.
  static void CheckRemovalAllowed(const std::string& programFolder,
                                  const std::string& relativeName);

  // Loads the updater settings from the application server: runs
  // CLIENTUPDATE "get_resource_description" on the process-wide session
  // (showing the answer's warnings and hints) and copies every attribute of
  // the answer that is present and not empty into UpdaterParams:
  // client_resource_description -> ResData (line-break references decoded to
  // CR LF), client_update_type_default -> ServerUpdateKind and isTakedServer,
  // client_share_folder -> Path, client_pathes_list -> ExPathes,
  // update_server_ini -> ConnectionIni. The text of a child
  // client_updater_params (any case), when not empty, is an XML document
  // whose child "ini" with non-empty text overrides ConnectionIni. Server
  // errors, a reply that is no XML and a non-integer update kind raise.
  // REQUIRES: UpdaterParams exists.
  static void LoadParamsFromServer();

  // Opens the separate update server when UpdaterParams names one
  // (ConnectionIni not empty): a new session initialised from
  // CreateConnectionIniFile and opened as "nobody", returned in `server`;
  // true then. Without one, false and `server` untouched. When the session
  // cannot be set up or opened, it is released, `server` is cleared and the
  // error passes on.
  static bool GetUpdateServerConnection(std::unique_ptr<TNServer>& server);

  // The file masks of the named resources (names compared ignoring case), in
  // order of first appearance, each once (ignoring case). Resources not named
  // and names without a resource contribute nothing. A description without a
  // resource list, or a named resource without an item list, raises
  // "XML format error: child node with name \"...\" not found".
  std::vector<std::string> GetResourceMasks(const std::vector<std::string>& names) const;

  // The program folder this engine updates, with a trailing separator.
  const std::string& ExePath() const { return FExePath; }
  const XmlNode& ResData() const { return FResData; }
  // The tuning this engine was made with.
  const TEngineOptions& Options() const { return FOptions; }

 protected:
  // The running program's folder and the description in force
  // (TUpdaterParams). Fails with the XML errors when the description is not a
  // well-formed document with a root element.
  TUpdateEngine();
  // An explicit program folder and description text, with the same checks,
  // and the tuning of `options`.
  TUpdateEngine(const std::string& exePath, const std::string& resDataText,
                const TEngineOptions& options = {});

  std::string FExePath;
  XmlNode FResData;
  ResourceDescription FResources{XmlNode()};  // FResData, parsed
  std::vector<std::string> FResNames;
  TEngineOptions FOptions;

 private:
  void LoadResData(const std::string& resDataText);
};
