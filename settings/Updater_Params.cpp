/*
 * Keeps the updater's settings and works out which update kind applies. The stored settings go by
 * name through the GetValue and SetValue of the base class, while the resource description, the
 * connection text and the server flag are plain members. Init must run before UpdaterParams is
 * used. The static functions read or build the resource XML without needing an instance.
 */
#include "settings/Updater_Params.h"

#include "common/XmlHelpers.h"
#include "launch/StartupValues.h"
#include "platform/Unicode.h"

std::unique_ptr<TUpdaterParams> UpdaterParams;

namespace {

// These names identify the stored values; after a rename, settings saved earlier would no longer
// be found.
const char* const kUpdateKindName = "UpdateKind";
const char* const kServerUpdateKindName = "ServerUpdateKind";
const char* const kCheckUpdateName = "CheckUpdate";
const char* const kPathName = "Path";
const char* const kExPathesName = "ExPathes";

}  // namespace

TUpdaterParams::TUpdaterParams() : FResData(DefaultResData(StartupValues().ClientExe)) {
  SetCurrentSection("Updater");
}

// The global is set before Load runs, so if Load throws, it already holds the new instance. A
// second call replaces the first instance and invalidates pointers to it.
void TUpdaterParams::Init() {
  UpdaterParams = std::make_unique<TUpdaterParams>();
  UpdaterParams->Load();
}

// The unnamed RESOURCE is the list that GetResNames looks for, and the named ones inside it are
// its entries. With required resources only, this text yields UPDATER and CLIENT; INI is added
// when all are asked for.
std::string TUpdaterParams::DefaultResData(const std::string& clientExe) {
  std::string text =
      "<RESOURCELIST CAPTION=\"Список ресурсов\">"
      "  <RESOURCE>"
      "    <RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\">"
      "      <ITEM>"
      "        <ITEM PATH=\"*.INI\"/>"
      "      </ITEM>"
      "    </RESOURCE>"
      "    <RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\">"
      "      <ITEM>"
      "        <ITEM PATH=\"UPDATER.EXE\"/>"
      "      </ITEM>"
      "    </RESOURCE>"
      "    <RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">"
      "      <ITEM>"
      "        <ITEM PATH=\"";
  text += platform::UpperCase(clientExe);
  text +=
      "\"/>"
      "        <ITEM PATH=\"*.OCX\"/>"
      "        <ITEM PATH=\"KILLCACHE.BAT\"/>"
      "        <ITEM PATH=\"*.BPL\"/>"
      "      </ITEM>"
      "    </RESOURCE>"
      "  </RESOURCE> "
      "</RESOURCELIST>";
  return text;
}

void TUpdaterParams::SetDefaults() {
  SetValue(kUpdateKindName, Variant(kUpdateKindAsProposed));
  // The 1 equals kUpdateKindShare, the kind UpdateKind gives if the server flag is set but no
  // other kind was stored.
  SetValue(kServerUpdateKindName, Variant(int32_t{1}));
  SetValue(kCheckUpdateName, Variant(int32_t{1}));
  SetValue(kPathName, Variant(std::string()));
  SetValue(kExPathesName, Variant(std::string()));
}

int32_t TUpdaterParams::Get_UpdateKind() const { return GetValue(kUpdateKindName).ToInt32(); }
void TUpdaterParams::Set_UpdateKind(int32_t value) { SetValue(kUpdateKindName, Variant(value)); }

int32_t TUpdaterParams::ServerUpdateKind() const {
  return GetValue(kServerUpdateKindName).ToInt32();
}
void TUpdaterParams::SetServerUpdateKind(int32_t value) {
  SetValue(kServerUpdateKindName, Variant(value));
}

int32_t TUpdaterParams::CheckUpdate() const { return GetValue(kCheckUpdateName).ToInt32(); }
void TUpdaterParams::SetCheckUpdate(int32_t value) { SetValue(kCheckUpdateName, Variant(value)); }

std::string TUpdaterParams::Path() const { return GetValue(kPathName).ToString(); }
void TUpdaterParams::SetPath(const std::string& value) { SetValue(kPathName, Variant(value)); }

std::string TUpdaterParams::ExPathes() const { return GetValue(kExPathesName).ToString(); }
void TUpdaterParams::SetExPathes(const std::string& value) {
  SetValue(kExPathesName, Variant(value));
}

int32_t TUpdaterParams::UpdateKind() const {
  int32_t chosen = Get_UpdateKind();
  // With choice 3 and server kind 1 the result is 1 once the flag is set. Without the flag it is
  // 3, so callers must expect kUpdateKindAsProposed itself. Any other choice wins over the
  // server's.
  return (FisTakedServer && chosen == kUpdateKindAsProposed) ? ServerUpdateKind() : chosen;
}

XmlNode TUpdaterParams::GetResData() const { return LoadXMLRoot(FResData); }

std::vector<std::string> TUpdaterParams::GetResNames(const XmlNode& AData, bool ARequiredOnly) {
  std::vector<std::string> names;
  XmlNode list;
  // A description without a RESOURCE child gives an empty list, not an error.
  if (!FindChildNode(AData, "RESOURCE", list)) return names;
  for (const XmlNode& resource : ChildElements(list)) {
    // A resource without the REQUIRED attribute counts as not required.
    std::string required;
    bool counted =
        !ARequiredOnly || (GetAttrStr(resource, "REQUIRED", required) && required == "1");
    if (counted) names.push_back(GetAttrRequired(resource, "NAME").ToString());
  }
  return names;
}

std::unique_ptr<IniFile> TUpdaterParams::CreateConnectionIniFile() const {
  auto result = std::make_unique<IniFile>(StartupValues().ConnectionIniFile);
  // The overlay is written key by key, so keys found only in the file keep their values.
  IniFile overlay = IniFile::FromText(FConnectionIni);
  for (const std::string& section : overlay.ReadSections()) {
    for (const std::string& key : overlay.ReadSection(section)) {
      result->WriteString(section, key, overlay.ReadString(section, key, std::string()));
    }
  }
  return result;
}
