#include "appserver/ClientUpdateService.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "appserver/ErrorDocument.h"
#include "appserver/TaskDocument.h"
#include "common/DateUtils.h"
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "common/delta/ReleasePatches.h"
#include "common/protocol/Base64.h"
#include "common/tuf/Metadata.h"
#include "common/tuf/MetadataFetcher.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"

namespace {

// ".tuf\\timestamp.json" and the like: a document of the release metadata folder at the
// master's root, named without further folders.
bool IsReleaseMetadataName(const std::string& name) {
  const std::string folder = tuf::kMetadataFolderName;
  if (name.size() <= folder.size() + 1 ||
      (name[folder.size()] != '\\' && name[folder.size()] != '/'))
    return false;
  const std::string document = name.substr(folder.size() + 1);
  return platform::SameFileName(name.substr(0, folder.size()), folder) &&
         document.find_first_of("\\/") == std::string::npos && document != "." && document != "..";
}

std::optional<std::string> ReadOptionalFile(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return platform::ReadWholeFile(*path);
}

// Used for a client's inventory, where a malformed number should not fail the whole comparison.
int64_t Int64OrDefault(const std::string& text, int64_t defaultValue) {
  try {
    return StrToInt64(text);
  } catch (const EConvertError&) {
    return defaultValue;
  }
}

// An absent attribute takes the default, but one that is present and no number is refused, since a
// default in its place would return a part the client did not ask for.
int64_t NumberAttribute(const XmlNode& task, const std::string& name, int64_t defaultValue) {
  std::optional<std::string> text = task.GetAttribute(name);
  if (!text) return defaultValue;
  try {
    return StrToInt64(*text);
  } catch (const EConvertError&) {
    Refuse(refusal::kBadRequest, fmt::format("Неверное значение {}: '{}'", name, *text));
  }
}

// How the request log names the release in `folder`: the version of its signed targets, or
// "unsigned:" and the folder's name when it has none (or they cannot be read). Every session
// asks at its first request, and the targets of a large release take tens of milliseconds
// to parse: a version read is kept while the file keeps its size, identity and change times.
std::string ReleaseName(const std::string& folder) {
  const std::string targets =
      platform::JoinPath(platform::JoinPath(folder, tuf::kMetadataFolderName), tuf::kTargetsFile);
  struct Read {
    int64_t size = 0;
    platform::FileChangeMarks marks;
    std::string version;
  };
  static std::mutex lock;
  static std::map<std::string, Read> read;
  try {
    if (std::optional<platform::DirectoryEntry> entry = platform::FindFile(targets)) {
      {
        std::lock_guard guard(lock);
        auto known = read.find(targets);
        if (known != read.end() && known->second.size == entry->size &&
            known->second.marks == entry->marks)
          return known->second.version;
      }
      const nlohmann::json document = nlohmann::json::parse(platform::ReadWholeFile(targets));
      std::string version = std::to_string(document.at("signed").at("version").get<uint64_t>());
      std::lock_guard guard(lock);
      read[targets] = Read{entry->size, entry->marks, version};
      return version;
    }
  } catch (const std::exception&) {
    // Named as a release without metadata.
  }
  return "unsigned:" + platform::ExtractFileName(folder);
}

}  // namespace

ClientUpdateService::ClientUpdateService(const AppServerOptions& options)
    : FDescription(ReadDescription(options)),
      FUpdateKind(options.updateKind),
      FShareFolder(options.shareFolder),
      FPathsList(options.pathsList),
      FUpdateServerIni(options.updateServerIniFile ? ReadOptionalFile(options.updateServerIniFile)
                                                   : options.updateServerIni),
      FUpdaterParams(ReadOptionalFile(options.updaterParamsFile)),
      FPins(options.masterDir, options.keepMasterListings,
            int64_t{options.releaseGraceSeconds} * 1000),
      FSummaries(int64_t{options.sessionIdleSeconds} * 1000) {}

std::shared_ptr<const ClientUpdateService::Description> ClientUpdateService::ReadDescription(
    const AppServerOptions& options) {
  std::optional<std::string> text = ReadOptionalFile(options.resourceDescriptionFile);
  ResourceDescription resources(
      LoadXMLRoot(text.value_or(DefaultResourceDescriptionText(kDefaultClientExe))));
  std::vector<std::string> allMasks = resources.AllMasks();
  std::vector<std::vector<TFileMask>> allMaskParts;
  for (const std::string& mask : allMasks) allMaskParts.push_back(SplitFileMask(mask));
  return std::make_shared<Description>(Description{std::move(text), std::move(resources),
                                                   std::move(allMasks), std::move(allMaskParts)});
}

std::shared_ptr<const ClientUpdateService::Description> ClientUpdateService::DescriptionInForce()
    const {
  std::lock_guard lock(FDescriptionMutex);
  return FDescription;
}

void ClientUpdateService::ReloadDescription(const AppServerOptions& options) {
  std::shared_ptr<const Description> description = ReadDescription(options);
  const MasterFolder& master = FPins.Configured();
  if (master.Configured() && master.Inventory(description->allMasks).empty()) {
    throw Exception(
        fmt::format("The master folder holds no file that the new resource description covers: {}",
                    master.Root()));
  }
  std::lock_guard lock(FDescriptionMutex);
  FDescription = std::move(description);
}

void ClientUpdateService::VerifyMaster() const {
  const MasterFolder& master = FPins.Configured();
  if (!master.Configured()) return;
  const std::string& root = master.Root();
  if (!platform::DirectoryExists(root)) {
    throw Exception(fmt::format("The master folder does not exist: {}", root));
  }
  try {
    platform::ListDirectory(root);
  } catch (const EOSError& error) {
    throw Exception(fmt::format("The master folder cannot be read: {}", error.Message()));
  }
  bool empty = true;
  try {
    empty = master.Inventory(DescriptionInForce()->allMasks).empty();
  } catch (const ETaskRefused&) {
    throw Exception(fmt::format("The master folder cannot be read: {}", root));
  }
  if (empty) {
    throw Exception(fmt::format(
        "The master folder holds no file that the resource description covers: {}", root));
  }
}

std::vector<std::string> ClientUpdateService::UncoveredFiles() const {
  std::vector<std::string> uncovered;
  for (const std::string& name : FPins.Configured().AllFiles()) {
    if (!Covered(name)) uncovered.push_back(name);
  }
  return uncovered;
}

bool ClientUpdateService::Covered(const std::string& name) const {
  const std::shared_ptr<const Description> description = DescriptionInForce();
  return std::any_of(
      description->allMaskParts.begin(), description->allMaskParts.end(),
      [&](const std::vector<TFileMask>& parts) { return FileMaskCovers(parts, name); });
}

std::string ClientUpdateService::ServableFile(const MasterFolder& master,
                                              const std::string& name) const {
  std::string path = master.ConfinedFile(name);
  // The documents and patches of the signed release are served to whoever asks for them
  // by name; no inventory lists them.
  if (IsReleaseMetadataName(name) || delta::IsPatchName(name)) return path;
  if (!Covered(name)) {
    Refuse(refusal::kFileRefused, fmt::format("Файл не входит в описание ресурсов: {}", name));
  }
  return path;
}

XmlNode ClientUpdateService::Handle(const XmlNode& task, const Client& client) {
  std::string action = TaskAction(task);
  if (action == "get_resource_description") return ResourceDescriptionAnswer();
  if (action == "compare_files") return CompareFiles(task, *ReleaseOf(client), client.session);
  if (action == "get_file") return GetFile(task, *ReleaseOf(client));
  Refuse(refusal::kBadRequest, fmt::format("Неизвестное действие CLIENTUPDATE: '{}'", action));
}

std::shared_ptr<MasterFolder> ClientUpdateService::ReleaseOf(const Client& client) {
  std::shared_ptr<MasterFolder> release = FPins.For(client.session);
  FSummaries.Reached(client.session, std::to_string(client.session), client.peer, client.user,
                     [&] { return ReleaseName(release->Root()); });
  return release;
}

void ClientUpdateService::Sent(const Client& client, const Chunk& chunk) {
  FSummaries.Sent(client.session, chunk.name, chunk.length, chunk.last);
}

void ClientUpdateService::SessionEnded(int64_t session) {
  FPins.Forget(session);
  FSummaries.Ended(session);
}

XmlNode ClientUpdateService::ResourceDescriptionAnswer() const {
  XmlNode answer = NewXMLRoot("CLIENTUPDATE");
  // Line breaks in attribute values travel as character references, so the client reads
  // them back as they are.
  if (const std::shared_ptr<const Description> description = DescriptionInForce();
      description->text) {
    answer.SetAttribute("client_resource_description", *description->text);
  }
  if (FUpdateKind) answer.SetAttribute("client_update_type_default", *FUpdateKind);
  if (FShareFolder) answer.SetAttribute("client_share_folder", *FShareFolder);
  if (FPathsList) answer.SetAttribute("client_pathes_list", *FPathsList);
  if (FUpdateServerIni) answer.SetAttribute("update_server_ini", *FUpdateServerIni);
  if (FUpdaterParams) answer.AppendChild("client_updater_params").SetText(*FUpdaterParams);
  return answer;
}

XmlNode ClientUpdateService::CompareFiles(const XmlNode& task, MasterFolder& release,
                                          int64_t session) {
  std::vector<std::string> names;
  for (XmlNode list : ChildElements(task)) {
    if (list.Name() != "RESOURCE") continue;
    for (XmlNode resource : ChildElements(list)) {
      if (resource.Name() == "RESOURCE")
        names.push_back(resource.GetAttribute("NAME").value_or(""));
    }
  }
  const std::shared_ptr<const Description> description = DescriptionInForce();
  std::map<std::string, MasterFolder::Entry> master =
      release.Inventory(description->resources.Masks(names));
  // A master without a single file of the client is broken (a mount that went away, a
  // folder emptied by mistake), not a reason to delete every file of every client.
  if (master.empty() && release.Inventory(description->allMasks).empty()) {
    Refuse(refusal::kFileRefused,
           "Каталог обновлений на сервере пуст: в нём нет ни одного файла клиента.");
  }

  struct LocalFile {
    std::string name;
    int64_t size = -1;
    uint32_t crc = 0;
  };
  std::map<std::string, LocalFile> local;
  for (XmlNode list : ChildElements(task)) {
    if (list.Name() != "FILE") continue;
    for (XmlNode file : ChildElements(list)) {
      if (file.Name() != "FILE") continue;
      LocalFile item{file.GetAttribute("NAME").value_or("")};
      release.CheckName(item.name);
      item.size = Int64OrDefault(file.GetAttribute("SIZE").value_or(""), -1);
      item.crc = static_cast<uint32_t>(Int64OrDefault(file.GetAttribute("CRC").value_or(""), 0));
      local.try_emplace(MasterFolder::FoldedKey(item.name), item);
    }
  }

  XmlNode answer = NewXMLRoot("CLIENTUPDATE");
  std::set<std::string> copies;
  size_t deletions = 0;
  for (const auto& [key, entry] : master) {
    auto found = local.find(key);
    uint32_t crc = release.Crc(entry);
    if (found != local.end() && found->second.size == entry.size && found->second.crc == crc) {
      continue;
    }
    XmlNode change = answer.AppendChild("FILE");
    change.SetAttribute("action", "copy");
    change.SetAttribute("NAME", entry.key);
    change.SetAttribute("CRC", crc);
    // Not part of what a client must read: a client that knows the size can ask for all of
    // a file's chunks at once instead of one after another.
    change.SetAttribute("SIZE", entry.size);
    copies.insert(key);
  }
  for (const auto& [key, file] : local) {
    if (master.contains(key) || platform::FileExists(release.Resolve(file.name))) continue;
    XmlNode change = answer.AppendChild("FILE");
    change.SetAttribute("action", "delete");
    change.SetAttribute("NAME", file.name);
    ++deletions;
  }
  FSummaries.Compared(session, copies, deletions);
  return answer;
}

XmlNode ClientUpdateService::GetFile(const XmlNode& task, const MasterFolder& release) const {
  std::string name = task.GetAttribute("file_name").value_or("");
  int64_t maxSize = NumberAttribute(task, "max_size", 100000);
  int64_t offset = NumberAttribute(task, "offset", 0);
  if (maxSize <= 0 || offset < 0) {
    Refuse(refusal::kBadRequest,
           fmt::format("Неверный запрос части файла {}: смещение {}, размер {}", name, offset,
                       maxSize));
  }
  std::string path = ServableFile(release, name);
  platform::FileReader reader(path);
  int64_t size = reader.Size();
  if (offset > size) {
    Refuse(refusal::kBadRequest,
           fmt::format("Смещение {} за концом файла {} ({} байт)", offset, name, size));
  }
  std::string chunk(static_cast<size_t>(std::min({maxSize, kMaxChunkSize, size - offset})), '\0');
  reader.Seek(offset);
  size_t filled = 0;
  while (filled < chunk.size()) {
    size_t read = reader.Read(chunk.data() + filled, chunk.size() - filled);
    if (read == 0) break;  // the file shrank while it was read
    filled += read;
  }
  chunk.resize(filled);

  XmlNode answer = NewXMLRoot("CLIENTUPDATE");
  answer.SetAttribute("part_size", static_cast<int64_t>(chunk.size()));
  answer.SetAttribute("finished",
                      offset + static_cast<int64_t>(chunk.size()) >= size ? "true" : "false");
  answer.SetAttribute("time", DateTimeToISO(platform::GetLastWriteTime(path)));
  answer.AppendChild("FILE").SetText(EncodeBase64(chunk));
  return answer;
}

std::optional<ClientUpdateService::Chunk> ClientUpdateService::ChunkOf(const XmlNode& task,
                                                                       const Client& client) {
  if (TaskAction(task) != "get_file") return std::nullopt;
  try {
    const std::string name = task.GetAttribute("file_name").value_or("");
    if (!IsReleaseMetadataName(name) && !delta::IsPatchName(name) && !Covered(name)) {
      return std::nullopt;
    }
    // Not confined to the master here, which would cost a look-up of every folder on the
    // way: an identity names one version of the file at one path, and an answer is kept
    // only for what GetFile read inside the master, so a path that leads elsewhere now
    // finds no kept answer, and GetFile refuses it.
    const std::optional<MasterFolder::Found> found = ReleaseOf(client)->Find(name);
    if (!found || found->entry.isDirectory) return std::nullopt;
    const std::string& path = found->path;
    const platform::DirectoryEntry& entry = found->entry;
    // As GetFile reads them; a request GetFile refuses is answered by an error, never kept.
    const int64_t offset = Int64OrDefault(task.GetAttribute("offset").value_or("0"), 0);
    const int64_t maxSize = Int64OrDefault(task.GetAttribute("max_size").value_or(""), 100000);
    Chunk chunk;
    // The file's identity and change times tell its versions apart, and two releases apart
    // however the path reached them.
    const platform::FileChangeMarks& marks = entry.marks;
    chunk.identity =
        fmt::format("{}|{}:{}|{}|{}|{}|{}|{}", path, marks.device, marks.inode, marks.modifyTime,
                    marks.changeTime, entry.size, task.GetAttribute("offset").value_or(""),
                    task.GetAttribute("max_size").value_or(""));
    chunk.name = MasterFolder::FoldedKey(name);
    if (offset >= 0 && maxSize > 0 && offset <= entry.size) {
      chunk.length = static_cast<uint64_t>(std::min({maxSize, kMaxChunkSize, entry.size - offset}));
      chunk.last = offset + static_cast<int64_t>(chunk.length) >= entry.size;
    }
    return chunk;
  } catch (const ETaskRefused&) {
    return std::nullopt;
  }
}
