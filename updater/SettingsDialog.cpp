/*
 * Runs the settings window as a presenter over one model. Loading fills the model from the updater
 * parameters and the resource XML; each accepted edit or click changes it and goes through
 * Changed, which recomputes the enabled flags before the view redraws. OK writes the model back to
 * the parameters, opens the server session if the remote kind needs one, and runs the update
 * synchronously. FOkRunning keeps OK disabled meanwhile, and the window closes only after a run
 * that returned normally.
 */
#include "updater/SettingsDialog.h"

#include "common/XmlHelpers.h"
#include "engine/ClientUpdateUtils.h"
#include "jobs/NServerHandlers.h"
#include "platform/Errors.h"
#include "server/NServerMain.h"
#include "settings/Updater_Params.h"
#include "ui/Application.h"
#include "ui/CursorScope.h"
#include "ui/MessageBox.h"
#include "updater/Main_Proc.h"

namespace {

constexpr const char* kCaption = "Обновление клиентской части";

// A missing attribute throws, which ends LoadSettings at that entry; an attribute that is present
// but empty is accepted.
std::string RequiredAttribute(const XmlNode& node, const std::string& name) {
  std::optional<std::string> value = node.GetAttribute(name);
  if (!value)
    throw EConvertError("Could not convert variant of type (Null) into type (UnicodeString)");
  return *value;
}

}  // namespace

TSettingsDialog::TSettingsDialog() {
  FModel.caption = kCaption;
  try {
    LoadSettings();
  } catch (...) {
    // The exception stops here so that construction completes and UpdateActions still sets the
    // flags for whatever was loaded.
    Application().HandleException(std::current_exception());
  }
  UpdateActions();
}

TSettingsDialog::~TSettingsDialog() {
  if (FView) Close();
}

void TSettingsDialog::LoadSettings() {
  FCountChecked = 0;
  switch (UpdaterParams->UpdateKind()) {
    case kUpdateKindShare:
      FModel.kind = TSettingsKind::Share;
      break;
    case kUpdateKindServer:
      FModel.kind = TSettingsKind::Remote;
      break;
    case kUpdateKindExtendedList:
      FModel.kind = TSettingsKind::ExtendedList;
      break;
    default:
      FModel.kind = TSettingsKind::None;
      break;
  }
  FModel.path = UpdaterParams->Path();
  FModel.exPathes = UpdaterParams->ExPathes();
  FModel.items.clear();

  XmlNode root = LoadXMLElement(UpdaterParams->GetResData().Xml(), true);
  XmlNode resources = FindChildElement(root, "RESOURCE");
  for (XmlNode entry = FindChildElement(resources, "RESOURCE"); !entry.IsNull();
       entry = NextSameNameSibling(entry)) {
    if (RequiredAttribute(entry, "NAME") == "UPDATER") continue;
    TSettingsFormItem item;
    item.caption = RequiredAttribute(entry, "CAPTION");
    // A required component is checked and locked, so it counts towards the one checked item that
    // OK needs and ItemClicked cannot take it away.
    if (entry.GetAttribute("REQUIRED").value_or("") == "1") {
      item.checked = true;
      item.enabled = false;
      ++FCountChecked;
    }
    FModel.items.push_back(std::move(item));
  }
}

void TSettingsDialog::UpdateActions() {
  FModel.pathEnabled = FModel.kind == TSettingsKind::Share;
  FModel.exPathesEnabled = FModel.kind == TSettingsKind::ExtendedList;
  bool sourceReady = (FModel.kind == TSettingsKind::Share && !FModel.path.empty()) ||
                     FModel.kind == TSettingsKind::Remote ||
                     (FModel.kind == TSettingsKind::ExtendedList && !FModel.exPathes.empty());
  // For example, kind Share with one checked item enables OK once the path is non-empty; clearing
  // the path disables it again.
  FModel.okEnabled = !FOkRunning && FCountChecked >= 1 && sourceReady;
}

void TSettingsDialog::Changed() {
  UpdateActions();
  if (FView) FView->Refresh();
}

void TSettingsDialog::Show() {
  // A second call must not reach MainWindowOpened, which Close balances with one MainWindowClosed
  // per view.
  if (FView) return;
  FView = GetToolkit()->CreateSettingsFormView(*this);
  FView->SetCaption(FModel.caption);
  FView->Refresh();
  FView->Show();
  Application().MainWindowOpened();
}

void TSettingsDialog::Close() {
  if (!FView) return;
  FView->Hide();
  FView.reset();
  Application().MainWindowClosed();
}

void TSettingsDialog::KindClicked(TSettingsKind kind) {
  FModel.kind = kind;
  Changed();
}

void TSettingsDialog::PathEdited(const std::string& text) {
  FModel.path = text;
  Changed();
}

void TSettingsDialog::ExPathesEdited(const std::string& text) {
  FModel.exPathes = text;
  Changed();
}

void TSettingsDialog::ItemClicked(int index) {
  if (index < 0 || index >= static_cast<int>(FModel.items.size())) return;
  TSettingsFormItem& item = FModel.items[static_cast<size_t>(index)];
  if (!item.enabled) return;
  item.checked = !item.checked;
  FCountChecked += item.checked ? 1 : -1;
  Changed();
}

void TSettingsDialog::SaveSettings() {
  // The enum's number is stored as is, so TSettingsKind values must equal the kUpdateKind
  // constants that LoadSettings switches on.
  UpdaterParams->Set_UpdateKind(static_cast<int32_t>(FModel.kind));
  UpdaterParams->SetPath(FModel.path);
  UpdaterParams->SetExPathes(FModel.exPathes);
}

void TSettingsDialog::OkClicked() {
  // Recomputed here because a click can arrive while a run is in progress; FOkRunning then makes
  // okEnabled false and the click is dropped.
  UpdateActions();
  if (!FModel.okEnabled) return;
  // Must precede the run: RunUpdate reads the kind and the folder from UpdaterParams, not from
  // this model.
  SaveSettings();
  FOkRunning = true;
  Changed();
  bool succeeded = false;
  {
    TCursorScope hourglass(crHourGlass);
    try {
      bool connected = true;
      if (FModel.kind == TSettingsKind::Remote && !NServer()->Active()) {
        try {
          NServer()->OpenNoBody();
          TUpdateEngine::LoadParamsFromServer();
        } catch (const EAbort&) {
          connected = false;
        } catch (const std::exception& error) {
          std::string first = UpdaterParams->ConnectionIni().empty()
                                  ? "Не удалось подключиться к серверу приложения. "
                                  : "Не удалось подключиться к серверу обновлений.";
          ShowMessageBox(first + "\r\r" + ErrorMessageOf(error), MB_ICONERROR);
          connected = false;
        }
      }
      if (connected) {
        try {
          RunUpdate(true);
          // Without /UPDATEMODE, RunUpdate rethrows errors and cancels alike, so this line is
          // reached only when the run completed.
          succeeded = true;
        } catch (...) {
          // The run has told the user already; the window stays open.
        }
      }
    } catch (...) {
      // Without this reset, an exception leaving the handler would keep OK disabled for as long as
      // the dialog lives.
      FOkRunning = false;
      Changed();
      throw;
    }
  }
  FOkRunning = false;
  Changed();
  if (succeeded) Close();
}
