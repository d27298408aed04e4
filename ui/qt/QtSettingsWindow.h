#pragma once

#include <QWidget>

#include "ui/SettingsFormView.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

// The settings dialog, the updater's main window (TMainForm): the update
// kinds with the share path and the list of paths on the left, the
// components on the right, OK and "Отмена" at the bottom right; 507 x 206
// design pixels of client area, at least 422 x 216 with its frame. The
// layouts follow the anchors of the design: the update kinds keep their
// width and follow the height, the components and the buttons follow the
// window's right and bottom edges. Every action of the user goes to the
// presenter, which decides what is enabled; Refresh draws its model.
//
// Owned by its view. Main thread only.
class QtSettingsWindow : public QWidget {
 public:
  explicit QtSettingsWindow(ISettingsFormPresenter& presenter);

  void Refresh();
  // After this the user's actions reach nobody.
  void Detach() { FPresenter = nullptr; }

  QRadioButton* ShareButton() const { return FShare; }
  QRadioButton* RemoteButton() const { return FRemote; }
  QRadioButton* ExPathesButton() const { return FExPathes; }
  QLineEdit* PathEdit() const { return FPath; }
  QLineEdit* ExPathesEdit() const { return FExPathesEdit; }
  QLabel* PathLabel() const { return FPathLabel; }
  QLabel* ExPathesLabel() const { return FExPathesLabel; }
  QListWidget* List() const { return FList; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }
  QGroupBox* TypeGroup() const { return FTypeGroup; }
  QGroupBox* ListGroup() const { return FListGroup; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Widens the component list, and the window, to the longest component name.
  void FitListToItems();

  ISettingsFormPresenter* FPresenter;
  bool FRefreshing = false;
  QGroupBox* FTypeGroup;
  QGroupBox* FListGroup;
  QRadioButton* FShare;
  QRadioButton* FRemote;
  QRadioButton* FExPathes;
  QLabel* FPathLabel;
  QLabel* FExPathesLabel;
  QLineEdit* FPath;
  QLineEdit* FExPathesEdit;
  QListWidget* FList;
  QPushButton* FOk;
  QPushButton* FCancel;
};

// The view of the settings dialog. Destroying it hides the window; the
// widget itself goes at the next turn of the event loop, since the view may
// be destroyed from inside one of its own handlers (Cancel, the close box).
class QtSettingsView : public ISettingsFormView {
 public:
  explicit QtSettingsView(ISettingsFormPresenter& presenter);
  ~QtSettingsView() override;

  void SetCaption(const std::string& caption) override;
  void Show() override;
  void Hide() override;
  void Repaint() override;
  void Refresh() override;

  QtSettingsWindow* Window() const { return FWindow; }

 private:
  QtSettingsWindow* FWindow;
};
