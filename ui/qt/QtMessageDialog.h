#pragma once

#include <QDialog>

#include "ui/MessageDialogView.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QtToolkit;

// The message dialog (TMsgDlg, and the standard dialogs of TDlg): the type
// icon on the left, the message in a read-only text sized to it (one
// centred line when it fits, else wrapped at half the screen width and
// scrolled beyond a third of the work area's height), and either the bottom
// row of buttons or, in the details layout, "OK" and the fold button on the
// right with the details folded below. Ctrl+C copies the texts; Escape and
// the close box end it; the read-only texts never show a caret.
//
// Lives for one modal showing, owned by its view. Main thread only.
class QtMessageDialog : public QDialog {
 public:
  explicit QtMessageDialog(IMessageDialogPresenter& presenter);

  // Folds or unfolds the details ("<<" / ">>").
  void SetDetailsShown(bool shown);
  bool DetailsShown() const { return FDetailsShown; }
  int InitWidth() const { return FInitWidth; }
  // The close box (and QDialog's own Escape): modal result 2.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildTop();
  void BuildButtonRow();
  void SizeMessage();
  void SizeDetails();
  // The client height from the visible parts, then the size limits of the
  // details layout.
  void UpdateHeight();
  void ApplySizeLimits();

  IMessageDialogPresenter& FPresenter;
  TMessageDialogModel FModel;
  QWidget* FTop;
  QLabel* FIcon;
  QPlainTextEdit* FMessage;
  QWidget* FInfoButtons;
  QPushButton* FOk = nullptr;
  QPushButton* FInfoButton = nullptr;
  QWidget* FButtons;
  QWidget* FInfo;
  QPlainTextEdit* FInfoText;
  int FInfoHeight = 0;
  int FInitWidth = 0;
  bool FDetailsShown = false;
  bool FShownOnce = false;
};

// The view of one message dialog showing.
class QtMessageDialogView : public IMessageDialogView {
 public:
  QtMessageDialogView(QtToolkit& toolkit, IMessageDialogPresenter& presenter);
  ~QtMessageDialogView() override;
  int ShowModal() override;

 private:
  QtToolkit& FToolkit;
  QtMessageDialog* FDialog;
};
