/*
 * Holds the updater's settings as named values of the TParams section "Updater" and works out from
 * them which update kind is in force for this run. Init puts the instance into the global
 * UpdaterParams and then loads it, so readers of the global must run after Init. Stored settings
 * go through GetValue and SetValue under the names below; the resource description, the connection
 * text and the taken-server flag are plain fields that last for the run.
 */
#include "settings/Updater_Params.h"

#include "common/XmlHelpers.h"
#include "common/protocol/ResourceDescription.h"
#include "launch/StartupValues.h"

std::unique_ptr<TUpdaterParams> UpdaterParams;

namespace {

// These names are the storage keys, so renaming one loses what earlier runs saved under it.
const char* const kUpdateKindName = "UpdateKind";
const char* const kServerUpdateKindName = "ServerUpdateKind";
const char* const kCheckUpdateName = "CheckUpdate";
const char* const kPathName = "Path";
const char* const kExPathesName = "ExPathes";

}  // namespace

TUpdaterParams::TUpdaterParams() : FResData(DefaultResData(StartupValues().ClientExe)) {
  SetCurrentSection("Updater");
}

void TUpdaterParams::Init() {
  // The global is set before Load, so it stays set even when Load throws.
  UpdaterParams = std::make_unique<TUpdaterParams>();
  UpdaterParams->Load();
}

std::string TUpdaterParams::DefaultResData(const std::string& clientExe) {
  return DefaultResourceDescriptionText(clientExe);
}

void TUpdaterParams::SetDefaults() {
  SetValue(kUpdateKindName, Variant(kUpdateKindAsProposed));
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
  // With a choice of 3 and a server kind of 2 the result is 2 once the server has proposed it, but
  // 3 before that, so callers must be ready for 3.
  return (FisTakedServer && chosen == kUpdateKindAsProposed) ? ServerUpdateKind() : chosen;
}

XmlNode TUpdaterParams::GetResData() const { return LoadXMLRoot(FResData); }

std::vector<std::string> TUpdaterParams::GetResNames(const XmlNode& AData, bool ARequiredOnly) {
  return ResourceDescription(AData).Names(ARequiredOnly);
}

std::unique_ptr<IniFile> TUpdaterParams::CreateConnectionIniFile() const {
  auto result = std::make_unique<IniFile>(StartupValues().ConnectionIniFile);
  // Keys that only the file has keep their value; a key in both takes the overlay's.
  IniFile overlay = IniFile::FromText(FConnectionIni);
  for (const std::string& section : overlay.ReadSections()) {
    for (const std::string& key : overlay.ReadSection(section)) {
      result->WriteString(section, key, overlay.ReadString(section, key, std::string()));
    }
  }
  return result;
}
