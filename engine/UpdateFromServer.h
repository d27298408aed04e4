#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/XmlNode.h"
#include "engine/ClientUpdateUtils.h"
#include "platform/Errors.h"
#include "platform/FileStreams.h"
#include "platform/LinkSafety.h"

class ChunkPrefetcher;
namespace platform {
class FileWriter;
}
class TDeltaPatches;
class TNServer;
class TProgForm;

// A check that must hold in the exchange with the server; raised when the
// size a chunk announces differs from the bytes it carries.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EAssertionFailed"; }
};

// Keeps the program folder equal to the master copy of the application
// server (or of the separate update server its settings name) through the
// CLIENTUPDATE protocol: the client sends its inventory of the selected
// resources ("compare_files"), the server answers with the files to delete
// and to copy, and every file to copy is fetched in base64 chunks of at most
// 100000 bytes ("get_file") into target + ".~new". All changes go through the
// process-wide transaction (TUpdaterTransaction), so a failure leaves the
// folder as it was.
//
// Requests run on the process-wide session (NServer()); BeforeUpdate may
// replace it by an update-server session that this engine owns until
// AfterUpdate (or its destruction) puts the previous session back.
//
// While UpdateFiles runs, the get_file requests of the files still to come
// are sent ahead of time by a ChunkPrefetcher (a bounded window of requests in
// flight on worker threads), once the first chunk of the run has been
// answered on the normal path. Everything else stays on the main thread and
// in the order of the reply: the chunks are taken in the order the files are
// fetched, then decoded, written, logged and counted there exactly as when
// each request is sent in turn. A prefetched request that failed in any way
// is sent again on the normal path (ExecXMLTask with its error handling and
// prompts). The workers are stopped and joined before the run commits, rolls
// back or leaves UpdateFiles.
//
// Created for one update run or one check; owned through std::shared_ptr.
// Main thread only; requests wait for their jobs, and pending window messages
// run between chunks and while the progress window advances.
class TUpdateFromServer : public TUpdateEngine {
 public:
  // The running program's folder and the resource description in force.
  TUpdateFromServer();
  // An explicit program folder and resource description text, and the tuning
  // of `options`.
  TUpdateFromServer(const std::string& exePath, const std::string& resDataText,
                    const TEngineOptions& options = {});
  // Puts the previous process-wide session back if AfterUpdate did not.
  ~TUpdateFromServer() override;
  TUpdateFromServer(const TUpdateFromServer&) = delete;
  TUpdateFromServer& operator=(const TUpdateFromServer&) = delete;

  // Logs "Update from server..."; when the updater settings name a separate
  // update server, opens it (GetUpdateServerConnection) and makes it the
  // process-wide session. An unreachable update server raises, and the
  // process-wide session stays as it was.
  void BeforeUpdate() override;
  // When BeforeUpdate switched sessions: logs "Switching back to main
  // server..", makes the previous session the process-wide one again and
  // closes the update-server session.
  void AfterUpdate() override;
  // Asks the server to compare the required resources; true when the reply
  // lists at least one FILE. Changes nothing, shows no window.
  bool NeedUpdate() override;
  // Applies every change the server lists for the named resources, as one
  // transaction, behind the progress window when ShowProgress() is set and
  // there is at least one change. Changes are applied in reply order:
  // "delete" sets the file aside, "copy" fetches it, any other action only
  // advances the bar. A "delete" or "copy" whose NAME would reach outside the
  // program folder (a ".." component, a drive prefix, a leading pair of
  // backslashes) or names no file fails the run with ENError naming it. On
  // any error everything prepared is rolled back and the error passes on.
  void UpdateFiles(const std::vector<std::string>& names) override;

  // Appends one FILE element (NAME, SIZE, TIME, CRC) to `fileElement` for
  // every file of the program folder that the masks select, in inventory
  // order. A missing program folder logs and raises ENError "Указанный путь:
  // <folder> не доступен. " (code -1).
  void FillFileList(const std::vector<std::string>& masks, XmlNode& fileElement);
  // Sends "compare_files" with the local inventory of the named resources and
  // the resource names; returns the root element of the reply (after the
  // reply's warnings and hints have been shown).
  XmlNode CompareFiles(const std::vector<std::string>& names);
  // Fetches one file into its new-file name (target + ".~new") and records it
  // in the transaction; the target is set aside first. "\VURUZURE.DLL" (any
  // case) is stored as "\_VURUZURE.DLL". A new file left from an earlier run
  // is kept without a request when `crc` is not 0 and equals its CRC-32.
  // The bytes received are checked: when `crc` is not 0 the assembled file's
  // CRC-32 must equal it, and the file may not pass MaxFileSize(); either
  // fault raises ENError naming the file, and nothing is recorded. A fetch
  // that fails in any way removes what it wrote of the new file.
  // Raises EAssertionFailed when a chunk's part_size differs from its bytes,
  // EConvertError for an unreadable finished, part_size or time, and the
  // request's own errors.
  void DownloadFile(const std::string& fileName, uint32_t crc);

  // The text of the "get_file" request for `fileName` from `offset`. The name
  // is written with the XML escapes an attribute value needs.
  static std::string GetFileRequest(const std::string& fileName, int64_t offset);
  // The same request as the job layer sends it for a waiting run: with its
  // TRUST_CODE and zip_result ("1" when `zipResult`). Any thread.
  static std::string StampedGetFileRequest(const std::string& fileName, int64_t offset,
                                           bool zipResult);

  // The largest file the server may send (TEngineOptions::maxFileSize).
  int64_t MaxFileSize() const { return Options().maxFileSize; }
  static constexpr int64_t kDefaultMaxFileSize = TEngineOptions::kDefaultMaxFileSize;
  // Whether a name from the server stays inside the program folder and names
  // a file there: not empty, no "..", no drive prefix, no leading pair of
  // separators, no trailing separator, no control character (NUL included),
  // and text XML allows (well-formed UTF-8) ("/" counts as "\").
  static bool IsNameInsideFolder(const std::string& name);
  // The name under which a file from the server is stored: "\_VURUZURE.DLL"
  // for "\VURUZURE.DLL" in any letter case, otherwise the name itself.
  static std::string LocalFileName(const std::string& fileName);

  // The progress window while UpdateFiles runs with one, else null.
  TProgForm* ProgForm() const { return FProgForm.get(); }
  // The session in force before BeforeUpdate switched to the update server;
  // null when no switch is in force.
  TNServer* SaveServer() const { return FSaveServer; }

 private:
  // The full path of a protocol name below the program folder (one leading
  // separator of the name is dropped).
  std::string ProgramFileName(const std::string& name) const;
  // Puts the saved session back and closes the update-server session.
  void RestoreServer() noexcept;
  // DownloadFile for the file the prefetcher knows in `slot` (none: every
  // request on the normal path).
  // `announcedSize` is the change's SIZE, or negative when it gives none.
  void DownloadFile(const std::string& fileName, uint32_t crc, int64_t announcedSize,
                    std::optional<size_t> slot);
  // The fetch itself, into `writer` (the new file, created and recorded):
  // every chunk until the last, the checks of size and CRC-32, then the
  // file's time and mode (NewFileMode with `replacedMode`), and its record
  // again. Throws what DownloadFile documents; the caller removes the file.
  void ReceiveFile(const std::string& fileName, uint32_t crc, int64_t announcedSize,
                   std::optional<size_t> slot, platform::FileWriter& writer,
                   std::optional<uint32_t> replacedMode);
  // The reply to get_file for `fileName` at `offset`: the prefetched one when
  // there is a plain one, else through ExecXMLTask; either way after
  // LoadResultDocument, as its root element.
  XmlNode RequestChunk(const std::string& fileName, int64_t offset, std::optional<size_t> slot);
  // Sets up the prefetcher for the "copy" changes that will send requests;
  // `slots` receives each change's slot. Nothing is prefetched when that
  // fails or the window is 0.
  void StartPrefetch(const std::vector<XmlNode>& changes,
                     std::vector<std::optional<size_t>>& slots) noexcept;
  // Stops and joins the prefetcher's workers, dropping every reply.
  void StopPrefetch() noexcept;

  TNServer* FSaveServer = nullptr;
  std::unique_ptr<TNServer> FUpdateServer;
  std::unique_ptr<TProgForm> FProgForm;
  std::unique_ptr<ChunkPrefetcher> FPrefetch;
  // While UpdateFiles runs: the folders of the program folder found free of
  // links.
  std::optional<platform::LinkFreeFolders> FLinkFreeFolders;
  // While UpdateFiles runs: the folders of the program folder known to exist.
  std::unordered_set<std::string> FReadyFolders;
  // While UpdateFiles runs with a signed release: the files that travel as
  // patches.
  std::unique_ptr<TDeltaPatches> FDelta;
};
