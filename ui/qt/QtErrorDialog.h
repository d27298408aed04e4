#pragma once

#include <QDialog>

#include "ui/ErrorDialogView.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QtToolkit;

// The server error dialog (TNErrorDlg): a title with the error or question
// icon, the message rows with their icons by flag bit, the pages "Ошибка",
// "Подробно" and "Ответ сервера" (tab headers only while unfolded), the fold
// button on the left and the answer buttons on the right. Resizable, at
// least 400 x 240 design pixels, a third of the screen at first; at its
// first showing the height is fitted to the rows, and each display state
// (folded, unfolded) keeps the height it had last.
//
// Lives for one modal showing, owned by its view. Main thread only.
class QtErrorDialog : public QDialog {
 public:
  explicit QtErrorDialog(IErrorDialogPresenter& presenter);

  // Draws the presenter's model again; entering the other display state
  // applies that state's remembered height.
  void Refresh();
  // The remembered height of the folded (false) or unfolded (true) state;
  // 0 when none.
  int RememberedHeight(bool unfolded) const { return FDetailsHeight[unfolded ? 1 : 0]; }
  // Shrinks the window so that the list holds its rows and no more.
  void FitHeight();
  // The close box (and QDialog's own Escape): modal result 2.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Ctrl+C in a page's text is the window's copy too (see keyPressEvent).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyDetailsHeight(bool unfolded);
  // Row heights follow the list's width.
  void MeasureRows();
  int RowsHeight() const;

  IErrorDialogPresenter& FPresenter;
  QLabel* FIcon;
  QLabel* FTitle;
  QTabWidget* FPages;
  QWidget* FErrorPage;
  QWidget* FDetailsPage;
  QWidget* FResponsePage;
  QListWidget* FRows;
  QPlainTextEdit* FAltMsg;
  QPlainTextEdit* FResponse;
  QPushButton* FDetailsButton;
  QWidget* FButtonPanel;
  std::vector<QPushButton*> FAnswerButtons;
  int FDetailsHeight[2] = {0, 0};
  bool FUnfolded = false;
  bool FShownOnce = false;
};

// The view of one error dialog showing.
class QtErrorDialogView : public IErrorDialogView {
 public:
  QtErrorDialogView(QtToolkit& toolkit, IErrorDialogPresenter& presenter);
  ~QtErrorDialogView() override;
  void Refresh() override;
  int ShowModal() override;

 private:
  QtToolkit& FToolkit;
  QtErrorDialog* FDialog;
};
