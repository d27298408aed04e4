#pragma once

#include <memory>

#include "ui/SettingsFormView.h"

// The behaviour of the settings dialog, the updater's main window: fills
// itself from the updater parameters and the resource description, enables
// its controls and OK by the dialog's rules, stores the choice on OK,
// contacts the application server for the remote kind and runs the update.
// A toolkit view renders it. Main thread only.
class TSettingsDialog : public ISettingsFormPresenter {
 public:
  // Creates the dialog and loads the settings. An unreadable resource
  // description is shown by the application's error display; the dialog
  // then has an empty component list.
  TSettingsDialog();
  ~TSettingsDialog() override;

  // Shows the window as a main window of the application.
  void Show();
  // Closes the window; the application's message loop ends with it.
  void Close();
  bool Visible() const { return FView != nullptr; }

  int CountChecked() const { return FCountChecked; }

  const TSettingsFormModel& Model() const override { return FModel; }
  void KindClicked(TSettingsKind kind) override;
  void PathEdited(const std::string& text) override;
  void ExPathesEdited(const std::string& text) override;
  void ItemClicked(int index) override;
  void OkClicked() override;
  void CancelClicked() override { Close(); }

 private:
  void LoadSettings();
  void SaveSettings();
  // The enabling rules of the action list and of OK.
  void UpdateActions();
  void Changed();

  TSettingsFormModel FModel;
  int FCountChecked = 0;
  bool FOkRunning = false;
  std::unique_ptr<ISettingsFormView> FView;
};
