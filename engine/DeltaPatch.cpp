/*
 * Moves a changed file to its new version by applying a checked patch to the local copy instead of
 * transferring the whole file. In a server update, Plan picks the changes with a usable patch,
 * Fetches rewrites the transfer list, Prepare downloads a patch and loads its base, and
 * WritePrepared applies them; this order matters, because each step uses state left by an earlier
 * one. BuildFromShare does the same work in one call from a master folder and keeps no state. Both
 * routes meet in ApplyInto, which verifies the assembled bytes. Faults in fetching or applying a
 * patch are logged and end in a false result, while EAbort passes through.
 */
#include "engine/DeltaPatch.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/Crc32.h"
#include "common/Variant.h"
#include "common/XmlHelpers.h"
#include "common/delta/ReleasePatches.h"
#include "common/delta/ZstdPatch.h"
#include "common/protocol/Base64Chunk.h"
#include "common/tuf/Crypto.h"
#include "engine/ChunkPrefetcher.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/FileCrcCache.h"
#include "engine/NewFileMode.h"
#include "engine/UpdateFromServer.h"
#include "jobs/NServerHandlers.h"
#include "jobs/NServerSession.h"
#include "launch/RunLog.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/Parallel.h"
#include "settings/MachineSwitches.h"

namespace {

// Drops leading separators of either kind, so "\bin\a.dll" becomes "bin\a.dll". Separators inside
// the name stay as they are.
std::string TargetName(const std::string& name) {
  size_t start = 0;
  while (start < name.size() && (name[start] == '\\' || name[start] == '/')) ++start;
  return name.substr(start);
}

std::string ServerNameOf(const std::string& targetPath) {
  std::string name = targetPath;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// A fault of a patch: the file then travels whole.
class EPatchFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One chunk of a patch: the prefetcher's reply where it has it, else a
// request on the session itself, so that a server fault raises no dialog.
XmlNode PatchChunk(ChunkPrefetcher* prefetch, std::optional<size_t> slot,
                   const std::string& serverName, int64_t offset) {
  // Take may still come back empty for this offset, and control then falls through to a direct
  // request.
  if (prefetch && slot) {
    if (std::optional<std::string> reply = prefetch->Take(*slot, offset))
      return LoadResultDocument(*reply).DocumentElement();
  }
  INServerSession* session = GlobalNServerSession();
  if (!session) throw EPatchFault("нет соединения с сервером");
  // Packed as the session packs its replies: a patch is zstd's output, but
  // its base64 text packs back to about the patch's own length.
  const std::string reply = session->ProcessJob(
      TUpdateFromServer::StampedGetFileRequest(serverName, offset, session->ServerCompression()));
  if (!ChunkPrefetcher::IsPlainReply(reply)) {
    // The log line names the start of the server's answer, not all of it.
    constexpr size_t kShown = 160;
    // Without a newline, find gives npos, and the minimum then cuts the text at kShown.
    const std::string firstLine = reply.substr(0, std::min(reply.find('\n'), kShown));
    throw EPatchFault("сервер не передал заплатку: " + firstLine);
  }
  // The server answers: requests may go ahead from now on, as after a
  // chunk of a whole file.
  if (prefetch) prefetch->Open();
  // Warnings and hints are collected only because the parser wants somewhere to put them; they are
  // dropped, so patch traffic shows the user nothing.
  std::string warnings, hints;
  return ParseResultDocument(reply, warnings, hints).DocumentElement();
}

}  // namespace

// Only a reference is kept, so the targets must outlive this object.
TDeltaPatches::TDeltaPatches(const tuf::TrustedTargets& targets) : FTargets(targets) {}

const char* const TDeltaPatches::kSharePatchesValueName = "SharePatches";

bool TDeltaPatches::SharePatchesEnabled() { return MachineUpdaterSwitch(kSharePatchesValueName); }

void TDeltaPatches::LogFallback(const std::string& name, const std::string& reason) {
  WriteLog(
      fmt::format("Заплатка к файлу {} не применена ({}): файл передаётся целиком", name, reason));
}

void TDeltaPatches::Plan(const std::vector<XmlNode>& changes, const LocalFileOf& localFile,
                         const std::string& programFolder, const std::vector<std::string>& masks) {
  std::vector<TPlan> candidates;
  std::vector<size_t> indexes;
  // indexes runs parallel to candidates and remembers each one's position in changes. If only
  // changes[2] qualifies, candidates[0] belongs to indexes[0] == 2.
  for (size_t i = 0; i < changes.size(); ++i) {
    const XmlNode& change = changes[i];
    if (change.GetAttribute("action") != "copy") continue;
    const std::string name = change.GetAttribute("NAME").value_or(std::string());
    const tuf::TargetFile* target = FTargets.Find(TargetName(name));
    if (!target || delta::PatchesOf(*target).empty()) continue;
    std::string path = localFile(name);
    if (path.empty() || !platform::FileExists(path)) continue;
    candidates.push_back(TPlan{name, std::move(path), {}, {}, {}, *target});
    indexes.push_back(i);
  }
  // Without candidates the folder is neither listed nor hashed.
  if (candidates.empty()) return;
  // Before the listing: the moment the cache records its entries at.
  TFileCrcCache cache(programFolder);
  TFilesList local;
  local.BuildFileList(masks, programFolder);
  cache.ApplyTo(local);
  std::vector<std::optional<tuf::FileDigest>> digests(candidates.size());
  std::vector<TFileInfo*> listed(candidates.size(), nullptr);
  std::vector<size_t> unread;
  for (size_t i = 0; i < candidates.size(); ++i) {
    // A negative index means the masks did not select the file. Its listed entry stays null, so it
    // is hashed below but its digest has no list entry to be recorded in.
    const int index = local.IndexOf(TargetName(candidates[i].name));
    if (index >= 0) listed[i] = local.GetData(index);
    if (listed[i] && !listed[i]->KnownSha256().empty() && listed[i]->Size() >= 0) {
      digests[i] =
          tuf::FileDigest{static_cast<uint64_t>(listed[i]->Size()), listed[i]->KnownSha256()};
    } else {
      unread.push_back(i);
    }
  }
  // Each task writes only its own element of digests and otherwise just reads shared data, so no
  // lock is needed. The list entries are updated afterwards, in the sequential loop.
  platform::ParallelFor(unread.size(), [&](size_t k) {
    try {
      digests[unread[k]] = tuf::DigestFile(candidates[unread[k]].localFile);
    } catch (const std::exception&) {
      // A file that cannot be read travels whole.
    }
  });
  for (size_t i : unread) {
    // A file that changed since it was listed is not recorded as listed.
    if (digests[i] && listed[i] && digests[i]->length == static_cast<uint64_t>(listed[i]->Size()))
      listed[i]->SetSha256(digests[i]->sha256);
  }
  // Stored before patches are matched, so a digest just computed is kept even when no patch starts
  // from that version.
  cache.Store(local);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!digests[i]) continue;
    TPlan& plan = candidates[i];
    // The digest of the present local content selects the patch. A file that could not be read,
    // matches no listed base or fails the size test gets no plan and stays an ordinary copy.
    std::optional<delta::ListedPatch> patch =
        delta::FindPatch(FTargets, plan.target, digests[i]->sha256);
    if (!patch || !delta::PatchFits(digests[i]->length, plan.target.length)) continue;
    plan.baseSha256 = digests[i]->sha256;
    plan.patchPath = patch->path;
    plan.patch = patch->patch;
    // The key is the position in changes, not in candidates; Fetches, Planned and Prepare all rely
    // on that numbering.
    FPlans.emplace(indexes[i], std::move(plan));
  }
}

std::vector<XmlNode> TDeltaPatches::Fetches(const std::vector<XmlNode>& changes) const {
  // Replacing elements in place keeps the positions, so one index means the same file in both
  // lists. The argument must be the list given to Plan, otherwise an index could miss or run past
  // the end.
  std::vector<XmlNode> fetches = changes;
  for (const auto& [index, plan] : FPlans) {
    XmlNode fetch = NewXMLRoot("FILE");
    fetch.SetAttribute("action", "copy");
    fetch.SetAttribute("NAME", ServerNameOf(plan.patchPath));
    fetch.SetAttribute("SIZE", static_cast<int64_t>(plan.patch.length));
    fetches[index] = fetch;
  }
  return fetches;
}

bool TDeltaPatches::Prepare(size_t index, ChunkPrefetcher* prefetch, std::optional<size_t> slot,
                            const std::function<void(uint64_t, uint64_t)>& progress) {
  // Clears the previous result first, so a failed call cannot leave an older patch for
  // WritePrepared to find.
  FPrepared.reset();
  auto found = FPlans.find(index);
  if (found == FPlans.end()) return false;
  const TPlan& plan = found->second;
  const std::string serverName = ServerNameOf(plan.patchPath);
  try {
    std::string patch;
    std::string decoded;
    bool finished = false;
    while (!finished) {
      // The bytes received so far are the next offset: after chunks of 400 and 300 bytes the
      // request asks for offset 700.
      const int64_t offset = static_cast<int64_t>(patch.size());
      XmlNode reply = PatchChunk(prefetch, slot, serverName, offset);
      XmlNode chunk = FindDescendantElement(reply, "FILE");
      if (!chunk) throw EPatchFault("в ответе нет части файла");
      const int64_t size = base64chunk::DecodeInto(TextPieces(chunk), decoded);
      // This check keeps patch.size() within the signed length, so the subtraction cannot wrap.
      // With 1000 bytes signed and 600 received, a chunk of 500 exceeds the remaining 400 and is
      // refused before it is appended.
      if (static_cast<uint64_t>(size) > plan.patch.length - patch.size())
        throw EPatchFault("заплатка длиннее подписанной");
      patch.append(decoded);
      // A reply without the attribute counts as the last one; the length and digest checks after
      // the loop catch a patch that ended early.
      finished = Variant(reply.GetAttribute("finished").value_or("true")).ToBool();
      // An empty chunk that is not the last would leave the offset unchanged and repeat the same
      // request forever.
      if (size == 0 && !finished) throw EPatchFault("сервер не передал данные заплатки");
      if (!finished && prefetch && slot) prefetch->PlanNext(*slot, patch.size());
      progress(patch.size(), plan.patch.length);
    }
    if (patch.size() != plan.patch.length || tuf::Sha256Hex(patch) != plan.patch.sha256)
      throw EPatchFault("заплатка не совпадает с подписанной");
    // The file may have changed since Plan, so it is hashed again. The bytes checked here are the
    // ones kept and patched, so a later change on disk does not affect the result.
    std::string base = platform::ReadWholeFile(plan.localFile);
    if (tuf::Sha256Hex(base) != plan.baseSha256) throw EPatchFault("файл изменился");
    FPrepared = Prepared{plan, std::move(patch), std::move(base)};
    return true;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& error) {
    LogFallback(plan.name, error.what());
    return false;
  }
}

void TDeltaPatches::ApplyInto(const std::string& name, const std::string& base,
                              const std::string& patch, const tuf::TargetFile& target, uint32_t crc,
                              std::optional<uint32_t> replacedMode, platform::FileWriter& writer,
                              std::optional<TDateTime> time) {
  tuf::Sha256 digest;
  uint32_t assembledCrc = 0;
  std::string head;
  const uint64_t length =
      delta::ApplyPatch(base, patch, target.length, [&](const char* data, size_t size) {
        writer.Write(data, size);
        digest.Update(std::string_view(data, size));
        assembledCrc = UpdateCrc32(assembledCrc, data, size);
        if (head.size() < kExecutableHeadLength)
          head.append(data, std::min(size, kExecutableHeadLength - head.size()));
      });
  // The checks come after the bytes are already in the writer, so a caller must discard the output
  // when this throws.
  if (length != target.length || digest.FinishHex() != target.sha256)
    throw EPatchFault("результат не совпадает с подписанным файлом");
  if (crc != 0 && assembledCrc != crc)
    throw EPatchFault("контрольная сумма результата не совпадает с переданной сервером");
  // Set after the last write, since a later write would move the time again.
  if (time) writer.SetLastWriteTime(*time);
  writer.SetMode(
      NewFileMode(replacedMode, IsExecutableContent(head), platform::FileCreationMask()));
  writer.Close();
  WriteLog(fmt::format("Файл {} собран из заплатки: {} байт вместо {}", name, patch.size(),
                       target.length));
}

bool TDeltaPatches::WritePrepared(const std::string& name, uint32_t crc,
                                  std::optional<uint32_t> replacedMode,
                                  platform::FileWriter& writer) {
  if (!FPrepared || FPrepared->plan.name != name) return false;
  // A prepared patch is used once: it is moved out and the member cleared, whether or not applying
  // succeeds.
  Prepared prepared = std::move(*FPrepared);
  FPrepared.reset();
  try {
    ApplyInto(name, prepared.base, prepared.patch, prepared.plan.target, crc, replacedMode, writer);
    return true;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& error) {
    LogFallback(name, error.what());
    // Both calls are needed: the length drops the partial output, and the seek makes the whole
    // file start at offset 0 rather than where the patch stopped.
    writer.SetLength(0);
    writer.Seek(0);
    return false;
  }
}

bool TDeltaPatches::BuildFromShare(const tuf::TrustedTargets& targets, const std::string& name,
                                   const std::string& localFile, const std::string& masterFolder,
                                   const std::string& newFile,
                                   std::optional<uint32_t> replacedMode) {
  const tuf::TargetFile* target = targets.Find(TargetName(name));
  if (!target || delta::PatchesOf(*target).empty() || !platform::FileExists(localFile))
    return false;
  std::string base;
  std::optional<delta::ListedPatch> patch;
  try {
    const int64_t baseLength = platform::FileSize(localFile);
    // The sizes are compared first, so a base that does not fit is never read into memory.
    if (baseLength < 0 || !delta::PatchFits(static_cast<uint64_t>(baseLength), target->length))
      return false;
    base = platform::ReadWholeFile(localFile);
    patch = delta::FindPatch(targets, *target, tuf::Sha256Hex(base));
  } catch (const std::exception&) {
    // A local file that cannot be read has no patch: it is copied whole.
    return false;
  }
  if (!patch) return false;
  try {
    const std::string patchFile = platform::JoinPath(masterFolder, patch->path);
    if (!platform::FileExists(patchFile)) throw EPatchFault("заплатки нет в общей папке");
    if (static_cast<uint64_t>(platform::FileSize(patchFile)) != patch->patch.length)
      throw EPatchFault("заплатка не совпадает с подписанной");
    const std::string bytes = platform::ReadWholeFile(patchFile);
    // The length is checked again on the bytes actually read, because the file on the share may
    // change after its size was taken.
    if (bytes.size() != patch->patch.length || tuf::Sha256Hex(bytes) != patch->patch.sha256)
      throw EPatchFault("заплатка не совпадает с подписанной");
    // The shared-folder update tells an unchanged file by its length and
    // last-write time: the new file takes the master file's, as a copy does.
    const TDateTime masterTime =
        platform::GetLastWriteTime(platform::JoinPath(masterFolder, TargetName(name)));
    platform::FileWriter writer(newFile, platform::FileWriter::Mode::CreateAlways);
    try {
      // The 0 means no server checksum is available here; length and SHA-256 are still checked.
      ApplyInto(name, base, bytes, *target, 0, replacedMode, writer, masterTime);
    } catch (...) {
      // The writer is closed before the error travels on, so that the outer handler deletes a file
      // no longer held open. A failure to close is swallowed, and the original error is the one
      // rethrown.
      try {
        writer.Close();
      } catch (const std::exception&) {
        // Closed all the same; the file goes below.
      }
      throw;
    }
    return true;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& error) {
    LogFallback(name, error.what());
    try {
      if (platform::FileExists(newFile)) platform::DeleteFile(newFile);
    } catch (const std::exception&) {
      // The whole copy replaces it.
    }
    return false;
  }
}
