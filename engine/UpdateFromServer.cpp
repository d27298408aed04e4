#include "engine/UpdateFromServer.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Crc32.h"
#include "common/DateUtils.h"
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "common/protocol/Base64Chunk.h"
#include "engine/ChangeListCheck.h"
#include "engine/ChunkPrefetcher.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/DeltaPatch.h"
#include "engine/FileCrcCache.h"
#include "engine/NewFileMode.h"
#include "engine/ServerNames.h"
#include "engine/SignedRelease.h"
#include "engine/UpdaterTransaction.h"
#include "jobs/NError.h"
#include "jobs/NServerExec.h"
#include "jobs/NServerHandlers.h"
#include "jobs/NServerSession.h"
#include "launch/RunLog.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "platform/FolderNameCache.h"
#include "platform/InterruptSignal.h"
#include "platform/NameResolution.h"
#include "server/NServerMain.h"
#include "ui/Application.h"
#include "ui/Prog_Form.h"
#include "ui/Progress.h"

namespace {

// The largest chunk asked of the server.
constexpr char kMaxChunkSize[] = "100000";

// The message of the part_size check, as the system reports it.
constexpr char kChunkSizeAssertion[] =
    "Assertion failure (client\\updater\\src\\ClientUpdateUtils, line 594)";

[[noreturn]] void LogAndRaise(const std::string& message) {
  ENError error(message, -1);
  LogException(error);
  throw error;
}

// A fetched file whose bytes do not match the CRC of the change list: the
// server's file was most likely written while it was sent. Logged by whoever
// gives up on it.
class EFileChangedOnServer : public ENError {
 public:
  explicit EFileChangedOnServer(const std::string& message) : ENError(message, -1) {}
};

// How many times a file that changed on the server while it was fetched is
// compared and fetched again in the same run before the run fails.
constexpr int kChangedFileRetries = 2;

// Runs a CLIENTUPDATE request written as XML text on the process-wide session
// and returns the root element of the answer, after its warnings and hints
// have been shown.
XmlNode RunRequest(const std::string& requestText) {
  return LoadResultDocument(ExecXMLTask(requestText)).DocumentElement();
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The value of a CRC attribute: its low 32 bits; absent, empty or not a number
// counts as 0.
uint32_t CrcAttribute(const XmlNode& change) {
  std::optional<std::string> text = change.GetAttribute("CRC");
  if (!text || text->empty()) return 0;
  try {
    return static_cast<uint32_t>(StrToInt64(*text));
  } catch (const EConvertError&) {
    return 0;
  }
}

// The SIZE a "copy" change may carry: the size of the server's file, used to
// plan requests ahead and as the most the file may grow to; negative when
// absent or not a number.
int64_t SizeHint(const XmlNode& change) {
  std::optional<std::string> text = change.GetAttribute("SIZE");
  if (!text || text->empty()) return -1;
  try {
    return StrToInt64(*text);
  } catch (const EConvertError&) {
    return -1;
  }
}

// A required attribute of a get_file answer as a variant (null when absent,
// so that its conversion fails).
Variant ReplyAttribute(const XmlNode& reply, const char* name) {
  std::optional<std::string> text = reply.GetAttribute(name);
  return text ? Variant(*text) : Variant::NullValue();
}

// The time a fetched file is stored with: the server's time to two seconds
// (seconds rounded down to an even number, milliseconds dropped), or nothing
// when its date lies outside 1980..2107, the range of that form.
std::optional<TDateTime> TwoSecondTime(TDateTime time) {
  int year = 0, month = 0, day = 0;
  DecodeDate(time, year, month, day);
  if (year < 1980 || year > 2107) return std::nullopt;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  DecodeTime(time, hour, minute, second, millisecond);
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second - second % 2, 0);
}

}  // namespace

TUpdateFromServer::TUpdateFromServer() : TUpdateEngine() {}

TUpdateFromServer::TUpdateFromServer(const std::string& exePath, const std::string& resDataText,
                                     const TEngineOptions& options)
    : TUpdateEngine(exePath, resDataText, options) {}

TUpdateFromServer::~TUpdateFromServer() { RestoreServer(); }

// ------------------------------------------------------------ session switch

void TUpdateFromServer::BeforeUpdate() {
  WriteLog("Update from server...");
  std::unique_ptr<TNServer> server;
  if (!GetUpdateServerConnection(server)) return;
  // An earlier switch of this engine that was never undone ends here, so the
  // session saved is always the main one.
  RestoreServer();
  FUpdateServer = std::move(server);
  FSaveServer = SetNServer(FUpdateServer.get());
}

void TUpdateFromServer::AfterUpdate() {
  if (!FUpdateServer) return;
  WriteLog("Switching back to main server..");
  RestoreServer();
}

void TUpdateFromServer::RestoreServer() noexcept {
  if (!FUpdateServer) return;
  SetNServer(FSaveServer);
  FSaveServer = nullptr;
  // Closing logs out; a failed logout is logged by the session and goes no
  // further.
  FUpdateServer.reset();
}

// ------------------------------------------------------------ comparison

void TUpdateFromServer::FillFileList(const std::vector<std::string>& masks, XmlNode& fileElement) {
  if (!platform::DirectoryExists(platform::ResolvePath(FExePath))) {
    LogAndRaise("Указанный путь: " + FExePath + " не доступен. ");
  }
  // Before the listing: the moment the cache records its entries at.
  TFileCrcCache crcCache(FExePath);
  TFilesList files;
  files.BuildFileList(masks, FExePath);
  // The updater's own entries (".~new" files a rolled-back run left for the
  // next one, say) are no program files: a server never hears of them, so
  // it never names them.
  for (int i = files.Count() - 1; i >= 0; --i) {
    if (IsUpdaterOwnName(files.Strings(i))) files.Delete(i);
  }
  crcCache.ApplyTo(files);
  files.ComputeCRCs();
  crcCache.Store(files);
  for (int i = 0; i < files.Count(); ++i) {
    const TFileInfo* info = files.GetData(i);
    XmlNode file = fileElement.AppendChild("FILE");
    file.SetAttribute("NAME", files.Strings(i));
    file.SetAttribute("SIZE", info->Size());
    file.SetAttribute("TIME", DateTimeToISO(info->FileTime()));
    file.SetAttribute("CRC", info->CRC32());
  }
}

XmlNode TUpdateFromServer::CompareFiles(const std::vector<std::string>& names) {
  XmlNode root = LoadXMLRoot("<CLIENTUPDATE action=\"compare_files\"/>");
  XmlNode fileList = root.AppendChild("FILE");
  FillFileList(GetResourceMasks(names), fileList);
  XmlNode resourceList = root.AppendChild("RESOURCE");
  for (const std::string& name : names) {
    resourceList.AppendChild("RESOURCE").SetAttribute("NAME", name);
  }
  return RunRequest(root.Xml());
}

bool TUpdateFromServer::NeedUpdate() {
  return !FindDescendantElements(CompareFiles(FResNames), "FILE").empty();
}

// ------------------------------------------------------------ update

bool TUpdateFromServer::IsNameInsideFolder(const std::string& name) {
  return IsServerNameInsideFolder(name);
}

std::string TUpdateFromServer::LocalFileName(const std::string& fileName) {
  // The running copy of the client library is never set aside here; the new
  // library is left beside it for the system that swaps it in.
  if (UpperCaseAscii(fileName) == "\\VURUZURE.DLL") return "\\_VURUZURE.DLL";
  return fileName;
}

std::string TUpdateFromServer::ProgramFileName(const std::string& name) const {
  // Plain concatenation: a name with one leading separator is still relative
  // to the program folder (JoinPath would take it as rooted).
  std::string_view relative = name;
  if (!relative.empty() && IsSeparator(relative.front())) relative.remove_prefix(1);
  return FExePath + std::string(relative);
}

std::string TUpdateFromServer::GetFileRequest(const std::string& fileName, int64_t offset) {
  return fmt::format(
      "<CLIENTUPDATE action=\"get_file\" file_name=\"{}\" max_size=\"{}\" offset = \"{}\"/>",
      EscapeXmlAttribute(fileName), kMaxChunkSize, offset);
}

std::string TUpdateFromServer::StampedGetFileRequest(const std::string& fileName, int64_t offset,
                                                     bool zipResult) {
  // The stamps of TNServerJob::Run for a waiting run (which adds no timeout).
  XmlNode doc = LoadXMLRoot(GetFileRequest(fileName, offset));
  SetTrustCode(doc);
  doc.SetAttribute("zip_result", zipResult ? "1" : "0");
  return doc.Xml();
}

XmlNode TUpdateFromServer::RequestChunk(const std::string& fileName, int64_t offset,
                                        std::optional<size_t> slot) {
  if (FPrefetch && slot) {
    // A prefetched reply is exactly the text the normal path would have
    // returned for this request: it was sent with the same stamps on the
    // same session and is plain (no error, no background job).
    if (std::optional<std::string> reply = FPrefetch->Take(*slot, offset)) {
      return LoadResultDocument(*reply).DocumentElement();
    }
  }
  XmlNode reply = RunRequest(GetFileRequest(fileName, offset));
  // The server has answered a chunk on the normal path: requests may go
  // ahead of the main thread from now on.
  if (FPrefetch) FPrefetch->Open();
  return reply;
}

void TUpdateFromServer::StartPrefetch(const std::vector<XmlNode>& changes,
                                      std::vector<std::optional<size_t>>& slots) noexcept {
  slots.assign(changes.size(), std::nullopt);
  try {
    const size_t window = Options().prefetchWindow;
    INServerSession* session = GlobalNServerSession();
    if (window == 0 || !session) return;
    const bool zipResult = session->ServerCompression();
    auto prefetch = std::make_unique<ChunkPrefetcher>(
        [session](const std::string& text) { return session->ProcessJob(text); },
        [zipResult](const std::string& name, int64_t offset) {
          return StampedGetFileRequest(name, offset, zipResult);
        },
        window, ChunkPrefetcher::kDefaultByteBudget,
        Options().prefetchFollowsLink ? ChunkPrefetcher::Window::FollowsLink
                                      : ChunkPrefetcher::Window::Fixed);
    bool any = false;
    for (size_t i = 0; i < changes.size(); ++i) {
      const XmlNode& change = changes[i];
      if (change.GetAttribute("action") != "copy") continue;
      std::string name = change.GetAttribute("NAME").value_or(std::string());
      if (!IsNameInsideFolder(name)) continue;
      // A new file left from an earlier run may be kept without a request
      // (DownloadFile decides); it is not asked for ahead of time.
      const uint32_t crc = CrcAttribute(change);
      if (crc != 0) {
        std::string target = platform::ResolvePath(ProgramFileName(LocalFileName(name)));
        bool found = false;
        std::string newName = platform::ResolvePath(target + ".~new", found);
        if (found && platform::FileExists(newName)) continue;
      }
      slots[i] = prefetch->AddFile(std::move(name), SizeHint(change));
      any = true;
    }
    if (any) FPrefetch = std::move(prefetch);
  } catch (const std::exception&) {
    // Fetching ahead is an optimisation only: without it every request goes
    // on the normal path.
    slots.assign(changes.size(), std::nullopt);
    FPrefetch.reset();
  }
}

void TUpdateFromServer::StopPrefetch() noexcept {
  if (FPrefetch) FPrefetch->Stop();
  FPrefetch.reset();
}

void TUpdateFromServer::DownloadFile(const std::string& fileName, uint32_t crc) {
  DownloadFile(fileName, crc, -1, std::nullopt);
}

void TUpdateFromServer::DownloadFile(const std::string& fileName, uint32_t crc,
                                     int64_t announcedSize, std::optional<size_t> slot) {
  WriteLog("Копируется файл: " + ProgramFileName(fileName));
  // The existing entry's own spelling: a file is replaced under the name it
  // has, not given a second name that differs only in case.
  bool targetFound = false;
  bool newNameFound = false;
  std::string target = platform::ResolvePath(ProgramFileName(LocalFileName(fileName)), targetFound);
  std::string newName = platform::ResolvePath(target + ".~new", newNameFound);
  // Nothing is created, set aside or written through a link in the folder:
  // the way to the folder is looked at once per folder while UpdateFiles runs
  // (see FLinkFreeFolders), each name in it that an entry holds on its own. A
  // name no entry holds needs no look: the new file is created exclusively,
  // refusing a link planted under its name, and the target and its set-aside
  // name are acted on only when the target is found.
  RequireNoLinkToFolderOf(target, FLinkFreeFolders ? &*FLinkFreeFolders : nullptr);
  if (targetFound) {
    RequireNotALink(target);
    RequireNotALink(target + ".~del");
  }
  if (newNameFound) RequireNotALink(newName);
  // A folder that holds the target, or that this run made or found, exists.
  const std::string folder = platform::ExtractFileDir(target);
  if (!targetFound && !FReadyFolders.contains(folder)) {
    platform::CreateDirectories(folder);
    if (FLinkFreeFolders) FReadyFolders.insert(folder);
  }
  // The server sends no mode: a file it replaces keeps its own. A name that
  // no entry holds has nothing to set aside.
  std::optional<uint32_t> replacedMode;
  if (targetFound && platform::FileExists(target)) {
    replacedMode = platform::GetFileMode(target);
  } else if (platform::FileExists(target + ".~del")) {
    // Set aside by this run's first attempt at the file.
    replacedMode = platform::GetFileMode(target + ".~del");
  }
  if (targetFound) RenameToDeleted(target);

  if (crc != 0 && newNameFound && platform::FileExists(newName) && FileCRC32(newName) == crc) {
    // The new file of an earlier, rolled-back run is already the server's.
    platform::SetFileMode(newName, NewFileModeFor(newName, replacedMode));
    TUpdaterTransaction::GlobalAddChange(newName, actCopy);
    return;
  }

  TUpdaterTransaction::GlobalBeginChange();
  // Created afresh and exclusively: an entry planted under the new name in
  // the meantime makes the creation fail instead of being written through.
  if (newNameFound && platform::FileExists(newName)) platform::DeleteFile(newName);
  platform::FileWriter writer(newName, platform::FileWriter::Mode::CreateNew);
  // Recorded from its first byte, so that a cancelled run finds it too.
  TUpdaterTransaction::GlobalAddChange(newName, actCopy);
  try {
    if (FDelta && FDelta->WritePrepared(fileName, crc, replacedMode, writer)) {
      TUpdaterTransaction::GlobalAddChange(newName, actCopy);
    } else {
      ReceiveFile(fileName, crc, announcedSize, slot, writer, replacedMode);
    }
  } catch (...) {
    // A file refused or cut short is of no use to a later run (its CRC-32
    // never matches), and may be as large as the limit.
    try {
      writer.Close();
    } catch (const std::exception&) {
      // Closed all the same; the file goes below.
    }
    try {
      platform::DeleteFile(newName);
    } catch (const std::exception&) {
      // The next run that fetches the file removes it first.
    }
    throw;
  }
}

void TUpdateFromServer::ReceiveFile(const std::string& fileName, uint32_t crc,
                                    int64_t announcedSize, std::optional<size_t> slot,
                                    platform::FileWriter& writer,
                                    std::optional<uint32_t> replacedMode) {
  const std::string& newName = writer.Path();
  const int64_t limit = announcedSize >= 0 ? std::min(announcedSize, MaxFileSize()) : MaxFileSize();
  int64_t offset = 0;
  uint32_t assembledCrc = 0;
  std::string timeText;
  std::string decoded;  // one chunk's bytes, its room kept for the next
  std::string head;     // the file's first bytes, which tell a program
  bool finished = false;
  while (!finished) {
    XmlNode reply = RequestChunk(fileName, offset, slot);
    XmlNode chunk = FindDescendantElement(reply, "FILE");
    if (!chunk) throw Exception("XML format error: child node with name \"FILE\" not found");
    // A chunk is decoded whole before any byte is written, so a chunk that
    // contradicts its size, or takes the file past its limit, adds nothing
    // to the file.
    int64_t size = base64chunk::DecodeInto(TextPieces(chunk), decoded);
    if (size > 0) {
      if (ReplyAttribute(reply, "part_size").ToInt64() != size) {
        throw EAssertionFailed(kChunkSizeAssertion);
      }
      if (size > limit - offset) {
        LogAndRaise(fmt::format("Сервер передаёт файл больше {} байт: {}", limit,
                                PrintableServerName(fileName)));
      }
      writer.Write(decoded.data(), decoded.size());
      if (head.size() < kExecutableHeadLength) {
        head.append(decoded, 0, kExecutableHeadLength - head.size());
      }
      assembledCrc = UpdateCrc32(assembledCrc, decoded.data(), decoded.size());
      offset += size;
    }
    if (FProgForm) {
      FProgForm->SetUnitBytes(fileName, static_cast<uint64_t>(offset),
                              announcedSize > 0 ? static_cast<uint64_t>(announcedSize) : 0);
    }
    finished = ReplyAttribute(reply, "finished").ToBool();
    // The same request would bring the same empty answer again: a server
    // that neither sends bytes nor ends the file would hold the update
    // forever.
    if (size == 0 && !finished) {
      LogAndRaise("Сервер не передал данные файла: " + fileName + " (смещение " +
                  std::to_string(offset) + ")");
    }
    if (!finished && FPrefetch && slot) FPrefetch->PlanNext(*slot, offset);
    timeText = reply.GetAttribute("time").value_or(std::string());
    Application().ProcessMessages();
    CheckInterrupt();
  }
  // The file was created empty and written from its start in order: it is
  // `offset` bytes long already.
  if (crc != 0 && assembledCrc != crc) {
    throw EFileChangedOnServer(
        fmt::format("Контрольная сумма файла не совпадает с переданной сервером: {}",
                    PrintableServerName(fileName)));
  }
  // Time and mode are set on the file written, through its handle: nothing
  // written follows them, and no name is looked up again.
  if (std::optional<TDateTime> time = TwoSecondTime(ISOToDateTime(timeText))) {
    writer.SetLastWriteTime(*time);
  }
  writer.SetMode(
      NewFileMode(replacedMode, IsExecutableContent(head), platform::FileCreationMask()));
  writer.Close();
  TUpdaterTransaction::GlobalAddChange(newName, actCopy);
}

void TUpdateFromServer::UpdateFiles(const std::vector<std::string>& names) {
  // Every change looks up names that have no entry yet (the target, its new and
  // its set-aside name): the folders are read once for the whole run, not once
  // for each of them.
  platform::FolderNameCache folderNames;
  WriteLog("Synchronize...");
  // The release is checked before anything is written; when it is unchanged
  // and installed already, the server is not asked at all.
  bool installed = false;
  std::unique_ptr<TSignedRelease> release =
      TSignedRelease::OpenServerForCheck(ExePath(), GetResourceMasks(names), installed);
  if (installed || (release && release->UpToDate(GetResourceMasks(names)))) {
    WriteLog("Подписанный выпуск уже установлен");
    return;
  }
  XmlNode reply = CompareFiles(names);
  std::vector<XmlNode> changes = FindDescendantElements(reply, "FILE");
  WriteLog("Changed files: " + std::to_string(changes.size()));
  // The whole list is looked at before anything is touched: a list that
  // would be carried out only in part is refused as a whole.
  TChangeListCheck check;
  for (const XmlNode& change : changes) {
    std::string action = change.GetAttribute("action").value_or(std::string());
    if (action != "delete" && action != "copy") continue;
    std::string name = change.GetAttribute("NAME").value_or(std::string());
    if (!IsNameInsideFolder(name)) {
      LogAndRaise("Недопустимое имя файла (вне папки программы): " + PrintableServerName(name));
    }
    if (action == "copy") {
      check.Add(LocalFileName(name), actCopy);
    } else {
      check.Add(name, actDelete);
    }
  }

  struct Cleanup {
    TUpdateFromServer& engine;
    ~Cleanup() {
      engine.StopPrefetch();
      engine.FReadyFolders.clear();
      engine.FLinkFreeFolders.reset();
      TUpdaterTransaction::GlobalFreeInstance();
      engine.FProgForm.reset();
      engine.FDelta.reset();
    }
  } cleanup{*this};
  // What travels: a file that a patch of the signed release turns the local
  // file into goes as that patch.
  std::vector<XmlNode> fetches = changes;
  if (release) {
    FDelta = std::make_unique<TDeltaPatches>(release->Targets());
    FDelta->Plan(
        changes,
        [this](const std::string& name) {
          // The client library's new copy goes under another name, and a new
          // file an earlier run left is looked at by DownloadFile: both travel
          // as they always have.
          if (LocalFileName(name) != name) return std::string();
          std::string target = platform::ResolvePath(ProgramFileName(name));
          bool found = false;
          std::string newName = platform::ResolvePath(target + ".~new", found);
          if (found && platform::FileExists(newName)) return std::string();
          return target;
        },
        ExePath(), GetResourceMasks(names));
    fetches = FDelta->Fetches(changes);
  }
  // The program folder is this run's alone while it lasts (the client is
  // closed, and nothing but this run writes there): a folder found free of
  // links, or made, stays so until the run ends, and the next run looks
  // again.
  FLinkFreeFolders.emplace(ExePath());
  if (ShowProgress() && !changes.empty()) {
    FProgForm = std::make_unique<TProgForm>();
    FProgForm->SetCaption("Обновление файлов программы");
    FProgForm->SetMax(static_cast<int>(changes.size()));
    FProgForm->SetStatusText("Процесс обновления..");
    uint64_t bytes = 0;
    for (const XmlNode& change : fetches) {
      if (change.GetAttribute("action").value_or(std::string()) == "copy") {
        bytes += static_cast<uint64_t>(std::max<int64_t>(SizeHint(change), 0));
      }
    }
    FProgForm->SetTotalBytes(bytes);
    FProgForm->SetCancelable(true);
    FProgForm->Show();
    FProgForm->Repaint();
  }
  // A file that changed on the server while it was fetched is compared again
  // and fetched from its start, a bounded number of times.
  auto downloadChanged = [&](const std::string& name, const XmlNode& change,
                             std::optional<size_t> slot) {
    uint32_t crc = CrcAttribute(change);
    int64_t size = SizeHint(change);
    for (int attempt = 0;; ++attempt) {
      try {
        DownloadFile(name, crc, size, attempt == 0 ? slot : std::nullopt);
        return;
      } catch (const EFileChangedOnServer& changed) {
        std::optional<XmlNode> again;
        if (attempt < kChangedFileRetries) {
          for (const XmlNode& entry : FindDescendantElements(CompareFiles(names), "FILE")) {
            if (entry.GetAttribute("action") == "copy" &&
                platform::SameFileName(entry.GetAttribute("NAME").value_or(std::string()), name)) {
              again = entry;
            }
          }
        }
        if (!again) {
          LogException(changed);
          throw;
        }
        WriteLog("Файл изменился на сервере во время загрузки, загружается снова: " +
                 PrintableServerName(name));
        crc = CrcAttribute(*again);
        size = SizeHint(*again);
      }
    }
  };
  TUpdaterTransaction::GlobalInitInstance(ExePath());
  try {
    std::vector<std::optional<size_t>> slots;
    StartPrefetch(fetches, slots);
    std::string status;
    for (size_t i = 0; i < changes.size(); ++i) {
      CheckInterrupt();
      const XmlNode& change = changes[i];
      std::string action = change.GetAttribute("action").value_or(std::string());
      std::string name = change.GetAttribute("NAME").value_or(std::string());
      if (action == "delete") {
        if (release) release->NoteRemoval(name);
        CheckRemovalAllowed(ExePath(), name);
        const std::string target = platform::ResolvePath(ProgramFileName(name));
        RequireNoLinkInFolder(target);
        RequireNoLinkInFolder(target + ".~del");
        RenameToDeleted(target);
        status = "Удаляется файл: " + name;
      } else if (action == "copy") {
        // The status names the file whose bytes the window counts now.
        status = "Копируется файл: " + name;
        if (FProgForm) FProgForm->BeginUnit(status);
        if (release) release->RequireListed(name);
        std::optional<size_t> slot = slots[i];
        if (FDelta && FDelta->Planned(i)) {
          // The whole file, when the patch fails, is fetched on its own.
          slot.reset();
          FDelta->Prepare(i, FPrefetch.get(), slots[i], [&](uint64_t received, uint64_t total) {
            if (FProgForm) FProgForm->SetUnitBytes(name, received, total);
            Application().ProcessMessages();
            CheckInterrupt();
          });
        }
        downloadChanged(name, change, slot);
        if (release) {
          release->NoteNewFile(
              name, platform::ResolvePath(
                        platform::ResolvePath(ProgramFileName(LocalFileName(name))) + ".~new"));
        }
      }
      if (FProgForm) FProgForm->SetStatus(status);
    }
    // Nothing is in flight any more when the files are put in place.
    StopPrefetch();
    if (release) release->CheckBeforeCommit(GetResourceMasks(names));
    CheckInterrupt();
    // The commit is short and must not be broken off half-way.
    if (FProgForm) FProgForm->SetCancelable(false);
    TUpdaterTransaction::GlobalCommitChanges();
    if (FProgForm) FProgForm->Finish(changes.size());
  } catch (const EAbort&) {
    // A cancelled run leaves nothing of itself.
    StopPrefetch();
    TUpdaterTransaction::GlobalRollbackChanges();
    TUpdaterTransaction::Instance()->DiscardNewFiles();
    throw;
  } catch (const tuf::ETufError&) {
    // Nor does a refused one: what the signed release does not vouch for is
    // not kept for the next run.
    StopPrefetch();
    TUpdaterTransaction::GlobalRollbackChanges();
    TUpdaterTransaction::Instance()->DiscardNewFiles();
    throw;
  } catch (...) {
    // The workers end before anything is undone.
    StopPrefetch();
    TUpdaterTransaction::GlobalRollbackChanges();
    // Ctrl-C and the end of the session end a request in flight with the
    // transport's own error: the run was cancelled all the same and leaves
    // nothing of itself.
    if (platform::InterruptRequested() || SessionEnding()) {
      TUpdaterTransaction::Instance()->DiscardNewFiles();
      CheckInterrupt();
    }
    throw;
  }
}
