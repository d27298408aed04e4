#include "appserver/ClientUpdateService.h"

#include <fmt/format.h>

#include <algorithm>

#include "appserver/Base64.h"
#include "appserver/ErrorDocument.h"
#include "appserver/ResourceDescription.h"
#include "appserver/TaskDocument.h"
#include "common/DateUtils.h"
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "common/tuf/MetadataFetcher.h"
#include "platform/Files.h"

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

int64_t Int64OrDefault(const std::string& text, int64_t defaultValue) {
  try {
    return StrToInt64(text);
  } catch (const EConvertError&) {
    return defaultValue;
  }
}

int64_t NumberAttribute(const XmlNode& task, const std::string& name, int64_t defaultValue) {
  std::optional<std::string> text = task.GetAttribute(name);
  if (!text) return defaultValue;
  try {
    return StrToInt64(*text);
  } catch (const EConvertError&) {
    Refuse(refusal::kBadRequest, fmt::format("Неверное значение {}: '{}'", name, *text));
  }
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
      FMaster(options.masterDir, options.keepMasterListings) {}

std::shared_ptr<const ClientUpdateService::Description> ClientUpdateService::ReadDescription(
    const AppServerOptions& options) {
  auto description = std::make_shared<Description>();
  description->text = ReadOptionalFile(options.resourceDescriptionFile);
  description->root = LoadXMLRoot(description->text.value_or(DefaultResourceDescription()));
  description->allMasks = AllResourceMasks(description->root);
  for (const std::string& mask : description->allMasks) {
    description->allMaskParts.push_back(SplitFileMask(mask));
  }
  return description;
}

std::shared_ptr<const ClientUpdateService::Description> ClientUpdateService::DescriptionInForce()
    const {
  std::lock_guard lock(FDescriptionMutex);
  return FDescription;
}

void ClientUpdateService::ReloadDescription(const AppServerOptions& options) {
  std::shared_ptr<const Description> description = ReadDescription(options);
  if (FMaster.Configured() && FMaster.Inventory(description->allMasks).empty()) {
    throw Exception(
        fmt::format("The master folder holds no file that the new resource description covers: {}",
                    FMaster.Root()));
  }
  std::lock_guard lock(FDescriptionMutex);
  FDescription = std::move(description);
}

void ClientUpdateService::VerifyMaster() const {
  if (!FMaster.Configured()) return;
  const std::string& root = FMaster.Root();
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
    empty = FMaster.Inventory(DescriptionInForce()->allMasks).empty();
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
  for (const std::string& name : FMaster.AllFiles()) {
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

std::string ClientUpdateService::ServableFile(const std::string& name) const {
  std::string path = FMaster.ConfinedFile(name);
  // The documents of the signed release are served to whoever asks for them by name; no
  // inventory lists them.
  if (IsReleaseMetadataName(name)) return path;
  if (!Covered(name)) {
    Refuse(refusal::kFileRefused, fmt::format("Файл не входит в описание ресурсов: {}", name));
  }
  return path;
}

XmlNode ClientUpdateService::Handle(const XmlNode& task) {
  std::string action = TaskAction(task);
  if (action == "get_resource_description") return ResourceDescriptionAnswer();
  if (action == "compare_files") return CompareFiles(task);
  if (action == "get_file") return GetFile(task);
  Refuse(refusal::kBadRequest, fmt::format("Неизвестное действие CLIENTUPDATE: '{}'", action));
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

XmlNode ClientUpdateService::CompareFiles(const XmlNode& task) {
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
      FMaster.Inventory(ResourceMasks(description->root, names));
  // A master without a single file of the client is broken (a mount that went away, a
  // folder emptied by mistake), not a reason to delete every file of every client.
  if (master.empty() && FMaster.Inventory(description->allMasks).empty()) {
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
      FMaster.CheckName(item.name);
      item.size = Int64OrDefault(file.GetAttribute("SIZE").value_or(""), -1);
      item.crc = static_cast<uint32_t>(Int64OrDefault(file.GetAttribute("CRC").value_or(""), 0));
      local.try_emplace(MasterFolder::FoldedKey(item.name), item);
    }
  }

  XmlNode answer = NewXMLRoot("CLIENTUPDATE");
  for (const auto& [key, entry] : master) {
    auto found = local.find(key);
    uint32_t crc = FMaster.Crc(entry);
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
  }
  for (const auto& [key, file] : local) {
    if (master.contains(key) || platform::FileExists(FMaster.Resolve(file.name))) continue;
    XmlNode change = answer.AppendChild("FILE");
    change.SetAttribute("action", "delete");
    change.SetAttribute("NAME", file.name);
  }
  return answer;
}

XmlNode ClientUpdateService::GetFile(const XmlNode& task) const {
  std::string name = task.GetAttribute("file_name").value_or("");
  int64_t maxSize = NumberAttribute(task, "max_size", 100000);
  int64_t offset = NumberAttribute(task, "offset", 0);
  if (maxSize <= 0 || offset < 0) {
    Refuse(refusal::kBadRequest,
           fmt::format("Неверный запрос части файла {}: смещение {}, размер {}", name, offset,
                       maxSize));
  }
  std::string path = ServableFile(name);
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

std::optional<std::string> ClientUpdateService::AnswerIdentity(const XmlNode& task) const {
  if (TaskAction(task) != "get_file") return std::nullopt;
  try {
    std::string path = ServableFile(task.GetAttribute("file_name").value_or(""));
    std::optional<platform::DirectoryEntry> entry = platform::FindFile(path);
    if (!entry || entry->isDirectory) return std::nullopt;
    return fmt::format(
        "{}|{}|{}|{}|{}", path, entry->size, DateTimeToMilliseconds(entry->lastWriteTime),
        task.GetAttribute("offset").value_or(""), task.GetAttribute("max_size").value_or(""));
  } catch (const ETaskRefused&) {
    return std::nullopt;
  }
}
