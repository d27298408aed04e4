// window_gallery FOLDER: shows every window of the program with
// representative content on the display in use and saves one PNG per window
// into FOLDER. The settings are kept in a throw-away folder of its own.
#include <stdlib.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "launch/KsParamStr.h"
#include "launch/StartupValues.h"
#include "settings/Updater_Params.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"
#include "ui/Msg_Dlg.h"
#include "ui/NErrorDlg_Form.h"
#include "ui/NLib.Dlgs.h"
#include "ui/Prog_Form.h"
#include "ui/Status_Form.h"
#include "ui/qt/QtErrorDialog.h"
#include "ui/qt/QtToolkit.h"
#include "updater/SettingsDialog.h"

namespace {

// The three globals carry state between the helpers and main. gSettingsFolder stays empty until
// the temporary folder exists, which main checks before deleting it; gSaved decides the exit code.
std::string gFolder;
std::string gSettingsFolder;
int gSaved = 0;

// Lets the window lay itself out and paint, then saves it.
void Save(QWidget* window, const std::string& name) {
  // Layout and painting can queue further events, so several passes are made before the picture is
  // taken.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const std::string path = gFolder + "/" + name + ".png";
  // A null window and a failed write both end in a message on stderr, and the gallery goes on with
  // the next window.
  if (window && window->grab().save(QString::fromStdString(path))) {
    std::cout << path << std::endl;
    ++gSaved;
  } else {
    std::cerr << "window_gallery: " << name << " could not be saved" << std::endl;
  }
}

// The one window shown outside a modal loop.
QWidget* VisibleWindow() {
  // Takes the first visible top-level window, so the caller must have closed the one before it.
  QApplication::processEvents();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible()) return window;
  }
  return nullptr;
}

// Saves the modal window that the next dialog opens, after `prepare` (an
// unfolding click), then closes it.
void SaveModal(const std::string& name, std::function<void(QWidget*)> prepare = nullptr) {
  // Has to be called before the dialog is opened, because the call that opens it blocks. The
  // posted task then runs inside the dialog's own event loop, where the dialog is the active modal
  // widget. Name and callback are captured by value, since this function has returned by then.
  Application().Post([name, prepare] {
    QWidget* window = QApplication::activeModalWidget();
    if (!window) {
      std::cerr << "window_gallery: no window for " << name << std::endl;
      return;
    }
    if (prepare) prepare(window);
    Save(window, name);
    // Closing the window ends the modal loop and lets the blocked caller continue.
    window->close();
  });
}

const char kErrorList[] =
    "<ERROR><ERROR-LIST>"
    "<ITEM flags=\"0\"><MESSAGE><![CDATA[Нет доступа к счёту "
    "40817810000000000001.]]></MESSAGE></ITEM>"
    "<ITEM flags=\"1\"><MESSAGE><![CDATA[Превышен дневной лимит операций по карте; операция "
    "может быть выполнена после подтверждения.]]></MESSAGE></ITEM>"
    "<ITEM flags=\"1\"><MESSAGE><![CDATA[Курс валюты устарел.]]></MESSAGE></ITEM>"
    "</ERROR-LIST></ERROR>";

void UseThrowAwaySettings() {
  // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
  // holds the real folder name.
  std::string pattern = (std::filesystem::temp_directory_path() / "ks-gallery-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  gSettingsFolder = pattern;
  // Both variables are set before TUpdaterParams::Init, so that the settings are opened inside the
  // temporary folder.
  setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
  setenv("KS_HKLM_PATH", (pattern + "/hklm.db").c_str(), 1);
  StartupValues().RegistryRoot = "\\Software\\Tarnel\\ZodeveVirevud\\7.3\\";
  TUpdaterParams::Init();
  UpdaterParams->Set_UpdateKind(1);
  UpdaterParams->SetPath("/srv/client-master");
}

void ShowEveryWindow() {
  {
    // Each window lives in a block of its own, so that it is gone before VisibleWindow looks for
    // the next.
    TSettingsDialog dialog;
    dialog.Show();
    Save(VisibleWindow(), "settings-dialog");
    dialog.Close();
  }
  {
    // A long server update half-way: a large file under way, its bytes and
    // rate, the whole update's figures and the time left. The clock is the
    // gallery's own, so that the picture is the same every time.
    TProgForm::TClock::time_point now{};
    // The form reads the time through a reference to now, which is declared first and so outlives
    // it.
    TProgForm form([&now] { return now; });
    form.SetCaption("Обновление файлов программы");
    form.SetMax(10);
    form.SetTotalBytes(uint64_t{480} << 20);
    form.SetCancelable(true);
    form.Show();
    // Three files of 40 MiB in 4 seconds each give 120 MiB after 12 seconds, a rate of 10 MiB per
    // second.
    for (const char* file : {"Core.bpl", "Reports.bpl", "VaroRurazadivo.exe"}) {
      form.BeginUnit(std::string("Копируется файл: ") + file);
      now += std::chrono::seconds(4);
      form.SetUnitBytes(file, uint64_t{40} << 20, uint64_t{40} << 20);
      form.SetStatus(std::string("Копируется файл: ") + file);
    }
    form.BeginUnit("Копируется файл: Modules\\Big1.bpl");
    now += std::chrono::seconds(6);
    // With 57 of 95 MiB after 6 more seconds, the figures fed in come to 177 of 480 MiB in 18
    // seconds.
    form.SetUnitBytes("Big1.bpl", uint64_t{57} << 20, uint64_t{95} << 20);
    Save(VisibleWindow(), "progress-window");
  }
  {
    TStatusForm form;
    form.SetCaptionLine("Выполнение запроса к серверу...");
    form.SetInfo("Формирование выписки по счетам клиента за период 01.01.2026 - 30.06.2026");
    form.SetMax(20);
    form.SetPosition(7);
    form.Show();
    Save(VisibleWindow(), "status-window");
  }
  SaveModal("message-confirmation");
  TMsgDlg::ShowConfirmation(nullptr, "Обновить программу сейчас?", {mbYes, mbNo, mbCancel});
  SaveModal("message-information");
  TMsgDlg::ShowInformation(nullptr, "Обновление завершено", {mbOK});
  // The button is pressed before the picture is taken, so the details are unfolded in it. Without
  // such a button the window is saved as it is.
  SaveModal("message-error-details", [](QWidget* window) {
    if (auto* button = window->findChild<QPushButton*>("btnInfo")) button->click();
  });
  TMsgDlg::ShowDlg(mtError, nullptr, "Не удалось скопировать файл Core.bpl",
                   "Файл занят другим процессом.\r\nКод ошибки ОС: 26.\r\n"
                   "Повторите обновление после закрытия программы.",
                   {});
  std::string longText;
  for (int i = 1; i <= 40; ++i) {
    longText += "Строка " + std::to_string(i) + " длинного сообщения сервера о состоянии счетов. ";
  }
  SaveModal("message-long");
  TMsgDlg::ShowWarning(nullptr, longText, {mbOK});
  SaveModal("standard-dialog");
  TDlg::YesNoCancel("Сохранить изменения настроек?");
  SaveModal("message-box");
  ShowMessageBox("Не удалось подключиться к серверу приложения.\r\rConnection refused",
                 MB_ICONERROR);
  {
    TNErrorDlg form;
    form.Init(kErrorList, "", "Операция: перевод между счетами.\r\nСервер: appserver", true, true);
    SaveModal("error-dialog");
    form.ShowModal();
  }
  {
    // The first form was closed after its picture, so the unfolded view gets a new one with the
    // same content.
    TNErrorDlg form;
    form.Init(kErrorList, "", "Операция: перевод между счетами.\r\nСервер: appserver", true, true);
    SaveModal("error-dialog-unfolded", [](QWidget* window) {
      if (auto* button = window->findChild<QPushButton*>("btnDetails")) button->click();
    });
    form.ShowModal();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: window_gallery FOLDER" << std::endl;
    return 2;
  }
  gFolder = argv[1];
  std::filesystem::create_directories(gFolder);
  InitSwitches(std::vector<std::string>{});
  // Qt is told of one argument, the program name, and so does not see the folder. The count is a
  // variable of main because QApplication needs it for its whole life.
  int qtArgc = 1;
  SetToolkit(std::make_shared<QtToolkit>(qtArgc, argv));
  Application().Initialize();
  Application().SetTitle("Обновление клиентской части");
  try {
    UseThrowAwaySettings();
    ShowEveryWindow();
  } catch (const std::exception& error) {
    std::cerr << "window_gallery: " << error.what() << std::endl;
  }
  // The settings object is released before the folder that holds its files is deleted.
  UpdaterParams.reset();
  if (!gSettingsFolder.empty()) std::filesystem::remove_all(gSettingsFolder);
  Application().Shutdown();
  SetToolkit(nullptr);
  // One saved picture is enough for exit code 0; single failures show up on stderr.
  return gSaved > 0 ? 0 : 1;
}
