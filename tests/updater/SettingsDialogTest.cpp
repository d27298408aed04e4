// The settings dialog and the interactive update run, driven through the
// scripted toolkit with the registry in a folder of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "jobs/NError.h"
#include "launch/KsParamStr.h"
#include "server/NServerMain.h"
#include "settings/Updater_Params.h"
#include "tests/scripted/ScriptedToolkit.h"
#include "tests/settings/SettingsSandbox.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProcessSession.h"
#include "tests/support/ProgramSandbox.h"
#include "ui/MessageBox.h"
#include "ui/Toolkit.h"
#include "updater/Main_Proc.h"
#include "updater/SettingsDialog.h"

namespace {

using settings_test::kRoot;
using settings_test::SettingsSandbox;

// A description in which no component is required, so that only the user's
// ticks enable OK.
const char kNothingRequired[] =
    "<RESOURCELIST><RESOURCE>"
    "<RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\"/>"
    "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\"/>"
    "</RESOURCE></RESOURCELIST>";

// The spelling of a path inside the system's messages.
std::string SystemPath(std::string path) {
  // Error texts spell paths with backslashes, so "/tmp/x/no-such-share" has to be searched for as
  // "\tmp\x\no-such-share".
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

class SettingsDialogTest : public SettingsSandbox {
 protected:
  void SetUp() override {
    SettingsSandbox::SetUp();
    // The old value is copied before setenv replaces it. An empty optional means the variable was
    // not set, which TearDown restores with unsetenv rather than with an empty string.
    if (const char* value = getenv("XDG_DATA_HOME")) FSavedDataHome = value;
    setenv("XDG_DATA_HOME", (Folder() + "/data").c_str(), 1);
    InitSwitches(std::vector<std::string>{});
    SetToolkit(toolkit);
    WireProcessSession();
    TUpdaterParams::Init();
  }

  void TearDown() override {
    // The session was given a raw pointer to FSettings, so it is ended before the settings are
    // freed.
    NServer()->Done();
    FSettings.reset();
    UpdaterParams.reset();
    SetToolkit(nullptr);
    if (FSavedDataHome) {
      setenv("XDG_DATA_HOME", FSavedDataHome->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    SettingsSandbox::TearDown();
  }

  // Gives the session an HTTP server on a port where nothing listens.
  void InitUnreachableSession() {
    FSettings = std::make_unique<IniFile>(
        IniFile::FromText("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://127.0.0.1:" +
                          std::to_string(ClosedLoopbackPort()) + "/\r\n"));
    NServer()->Init(FSettings.get());
  }

  std::vector<ScriptedEvent> MessageBoxes() const {
    return toolkit->Events(ScriptedEvent::Kind::MessageBox);
  }

  // The stored kind as a fresh start would read it from the registry.
  static int32_t StoredKind() {
    // A missing value gives -1, which keeps "never stored" apart from a stored kind. Otherwise a
    // new TUpdaterParams loads the registry, so the answer does not come from the global object's
    // memory.
    auto value = StoredValue(kRoot + "Updater", "UpdateKind");
    if (!value) return -1;
    TUpdaterParams reread;
    reread.Load();
    return reread.Get_UpdateKind();
  }

  std::shared_ptr<ScriptedToolkit> toolkit = std::make_shared<ScriptedToolkit>();

 private:
  std::optional<std::string> FSavedDataHome;
  std::unique_ptr<IniFile> FSettings;
};

TEST_F(SettingsDialogTest, DefaultDescriptionListsTheComponentsButNotTheUpdater) {
  TSettingsDialog dialog;
  const TSettingsFormModel& model = dialog.Model();
  EXPECT_EQ(model.caption, "Обновление клиентской части");
  ASSERT_EQ(model.items.size(), 2u);
  EXPECT_EQ(model.items[0].caption, "Конфигурация подключения");
  EXPECT_FALSE(model.items[0].checked);
  EXPECT_TRUE(model.items[0].enabled);
  EXPECT_EQ(model.items[1].caption, "Клиентское приложение");
  EXPECT_TRUE(model.items[1].checked);
  EXPECT_FALSE(model.items[1].enabled);
  EXPECT_EQ(dialog.CountChecked(), 1);
  // Nothing stored and no proposal of the server: kind 3 checks nothing.
  EXPECT_EQ(model.kind, TSettingsKind::None);
  // The required client is ticked, yet OK stays disabled: a tick without a chosen kind is not
  // enough.
  EXPECT_FALSE(model.okEnabled);

  // The required item cannot be unticked; the other one can be ticked.
  dialog.ItemClicked(1);
  // The handler is called directly, so this shows that the model itself refuses to untick a
  // required item, whatever the view lets through.
  EXPECT_TRUE(dialog.Model().items[1].checked);
  EXPECT_EQ(dialog.CountChecked(), 1);
  dialog.ItemClicked(0);
  EXPECT_TRUE(dialog.Model().items[0].checked);
  EXPECT_EQ(dialog.CountChecked(), 2);
}

TEST_F(SettingsDialogTest, StoredSettingsFillTheControls) {
  UpdaterParams->Set_UpdateKind(kUpdateKindExtendedList);
  UpdaterParams->SetPath("\\\\server\\share");
  UpdaterParams->SetExPathes("\\\\a\\x;\\\\b\\y");
  TSettingsDialog dialog;
  EXPECT_EQ(dialog.Model().kind, TSettingsKind::ExtendedList);
  // The path is loaded even though the stored kind does not use it; only its edit is disabled.
  EXPECT_EQ(dialog.Model().path, "\\\\server\\share");
  EXPECT_EQ(dialog.Model().exPathes, "\\\\a\\x;\\\\b\\y");
  EXPECT_FALSE(dialog.Model().pathEnabled);
  EXPECT_TRUE(dialog.Model().exPathesEnabled);
  // No click is needed: the kind and the list come from the stored settings, and the tick from the
  // required client.
  EXPECT_TRUE(dialog.Model().okEnabled);
}

TEST_F(SettingsDialogTest, OkIsEnabledByKindTextAndTicks) {
  struct Case {
    TSettingsKind kind;
    std::string path;
    std::string exPathes;
    bool ticked;
    bool ok;
  };
  using K = TSettingsKind;
  // Only the text that belongs to the chosen kind counts. With ExtendedList, path "p" and an empty
  // list, OK stays disabled despite the tick; with an empty path and list "l" it is enabled.
  // Remote needs a tick but no text.
  const std::vector<Case> cases = {
      {K::None, "p", "l", true, false},         {K::Share, "", "l", true, false},
      {K::Share, "p", "", true, true},          {K::Share, "p", "", false, false},
      {K::Remote, "", "", true, true},          {K::Remote, "", "", false, false},
      {K::ExtendedList, "p", "", true, false},  {K::ExtendedList, "", "l", true, true},
      {K::ExtendedList, "", "l", false, false},
  };
  UpdaterParams->SetResData(kNothingRequired);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " '" + c.path + "' '" + c.exPathes +
                 "' " + (c.ticked ? "ticked" : "unticked"));
    TSettingsDialog dialog;
    EXPECT_EQ(dialog.CountChecked(), 0);
    // OK is never clicked in this test, so no round leaves a stored kind that the next dialog
    // would start with.
    EXPECT_FALSE(dialog.Model().okEnabled);
    dialog.KindClicked(c.kind);
    // Both texts are set for every kind, including those whose edit is disabled, so the rows can
    // show that the other kind's text is ignored.
    dialog.PathEdited(c.path);
    dialog.ExPathesEdited(c.exPathes);
    // Item 1 is the client. It can be ticked and unticked here because this description does not
    // require it.
    if (c.ticked) dialog.ItemClicked(1);
    EXPECT_EQ(dialog.Model().okEnabled, c.ok);
    EXPECT_EQ(dialog.Model().pathEnabled, c.kind == K::Share);
    EXPECT_EQ(dialog.Model().exPathesEnabled, c.kind == K::ExtendedList);
    // Unticking the last ticked item disables OK again.
    if (c.ticked) {
      dialog.ItemClicked(1);
      EXPECT_FALSE(dialog.Model().okEnabled);
    }
  }
}

TEST_F(SettingsDialogTest, OkStoresTheChoiceEvenWhenTheConnectionFails) {
  struct Case {
    std::string connectionIni;
    std::string firstLine;
  };
  // With an empty connection text the message names the application server; with a URL of its own
  // it names the update server. The trailing space in the first text is part of the message.
  const std::vector<Case> cases = {
      {"", "Не удалось подключиться к серверу приложения. "},
      {"[HTTP]\r\nURL=http://127.0.0.1:1/\r\n", "Не удалось подключиться к серверу обновлений."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    // The toolkit is shared by all rounds, so the previous round's box must be cleared for the
    // count of one below to hold.
    toolkit->ClearEvents();
    // Each round starts from Share, a different kind from the one that OkClicked is expected to
    // store.
    UpdaterParams->Set_UpdateKind(kUpdateKindShare);
    UpdaterParams->SetConnectionIni(c.connectionIni);
    InitUnreachableSession();
    TSettingsDialog dialog;
    dialog.Show();
    dialog.KindClicked(TSettingsKind::Remote);
    ASSERT_TRUE(dialog.Model().okEnabled);

    dialog.OkClicked();

    EXPECT_EQ(StoredKind(), kUpdateKindServer);
    std::vector<ScriptedEvent> boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The two carriage returns separate the first line from the details.
    EXPECT_EQ(boxes[0].text.rfind(c.firstLine + "\r\r", 0), 0u) << boxes[0].text;
    // The 2 stands for those carriage returns; a longer text proves that some detail follows them.
    EXPECT_GT(boxes[0].text.size(), c.firstLine.size() + 2);
    EXPECT_EQ(boxes[0].text.find("<ERROR"), std::string::npos) << boxes[0].text;
    // The value also carries other message box flags, so only the icon bits are compared.
    EXPECT_EQ(boxes[0].value & MB_ICONMASK, MB_ICONERROR);
    // The window stays open, ready for another try, and nothing ran.
    EXPECT_TRUE(dialog.Visible());
    EXPECT_TRUE(dialog.Model().okEnabled);
    EXPECT_FALSE(NServer()->Active());
    std::vector<ScriptedEvent> cursors = toolkit->Events(ScriptedEvent::Kind::Cursor);
    ASSERT_FALSE(cursors.empty());
    // Whatever cursor was shown during the attempt, the last change must bring back the default
    // one.
    EXPECT_EQ(cursors.back().value, crDefault);
    // Ends the session before the next round replaces the settings it was given.
    NServer()->Done();
  }
}

TEST_F(SettingsDialogTest, FailedUpdateOnOkKeepsTheWindowOpen) {
  // The folder is never created, so the update has to fail at the share itself.
  std::string missing = Folder() + "/no-such-share";
  TSettingsDialog dialog;
  dialog.Show();
  dialog.KindClicked(TSettingsKind::Share);
  dialog.PathEdited(missing);

  dialog.OkClicked();

  // The choice is stored although the update failed, so the user finds it again at the next start.
  EXPECT_EQ(StoredKind(), kUpdateKindShare);
  EXPECT_EQ(UpdaterParams->Path(), missing);
  std::vector<ScriptedEvent> boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("Ошибка в процессе обновления. \n\rТекст ошибки: ", 0), 0u);
  EXPECT_NE(boxes[0].text.find(SystemPath(missing)), std::string::npos) << boxes[0].text;
  EXPECT_TRUE(dialog.Visible());
  EXPECT_TRUE(dialog.Model().okEnabled);
}

TEST_F(SettingsDialogTest, InteractiveRunRaisesToTheCallerAfterTheErrorBox) {
  std::string missing = Folder() + "/no-such-share";
  UpdaterParams->Set_UpdateKind(kUpdateKindShare);
  UpdaterParams->SetPath(missing);

  // Called directly, the run shows its box and then still throws, so the caller learns of the
  // failure. In the dialog's case above, OkClicked returns normally after the same error.
  EXPECT_THROW(RunUpdate(true), ENError);

  std::vector<ScriptedEvent> boxes = MessageBoxes();
  // Exactly one box: the error must not be reported a second time on its way to the caller.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("Ошибка в процессе обновления. \n\rТекст ошибки: ", 0), 0u);
  EXPECT_NE(boxes[0].text.find(SystemPath(missing)), std::string::npos) << boxes[0].text;
  EXPECT_EQ(boxes[0].value & MB_ICONMASK, MB_ICONERROR);
}

}  // namespace
