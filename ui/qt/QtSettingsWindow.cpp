/*
 * Builds the settings dialog's widgets and carries traffic between them and the presenter. User
 * actions go out through the signal handlers set up in the constructor; the presenter's model
 * comes back through Refresh, which copies it into the widgets. FRefreshing keeps Refresh's own
 * changes from going out as user actions, and FPresenter, null after Detach, silences the window.
 * The view creates the window, forwards its calls to it and detaches it before scheduling its
 * deletion. Until the first Refresh the widgets hold none of the model's data.
 */
#include "ui/qt/QtSettingsWindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/qt/QtScale.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// The design's size of a button, or what its caption needs in a larger font.
QSize FitText(const QPushButton* button, int width, int height) {
  // expandedTo takes the larger value in each dimension separately: a design size of 78 x 20 with
  // a hint of 70 x 25 gives 78 x 25.
  return QSize(width, height).expandedTo(button->sizeHint());
}

}  // namespace

QtSettingsWindow::QtSettingsWindow(ISettingsFormPresenter& presenter)
    : QWidget(nullptr, Qt::Window), FPresenter(&presenter) {
  // Scales by the pixels per inch of this window's screen: at 96 the design's 292 becomes 233.6,
  // rounded to 234.
  auto s = [this](int n) { return ScaleValue(n, this); };

  FTypeGroup = new QGroupBox(QString::fromUtf8("Тип обновления"), this);
  FTypeGroup->setObjectName("grpType");
  // The design's width, or what the texts need in a larger font.
  FTypeGroup->setMinimumWidth(s(292));
  // Fixed holds the group at its preferred width, so extra width goes to the component list beside
  // it, which has the stretch.
  FTypeGroup->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  FShare = new QRadioButton(QString::fromUtf8("Общая папка"), FTypeGroup);
  FShare->setObjectName("cmbShare");
  FRemote = new QRadioButton(QString::fromUtf8("Удаленное соединение"), FTypeGroup);
  FRemote->setObjectName("cmbCORBA");
  FExPathes = new QRadioButton(QString::fromUtf8("Расширенный список"), FTypeGroup);
  FExPathes->setObjectName("cmbExPathes");
  FPathLabel = new QLabel(QString::fromUtf8("Полный путь"), FTypeGroup);
  FPathLabel->setObjectName("lblPath");
  FPath = new QLineEdit(FTypeGroup);
  FPath->setObjectName("edtPath");
  FPathLabel->setBuddy(FPath);
  FExPathesLabel = new QLabel(QString::fromUtf8("Список путей"), FTypeGroup);
  FExPathesLabel->setObjectName("lblExPathes");
  FExPathesEdit = new QLineEdit(FTypeGroup);
  FExPathesEdit->setObjectName("edtExPathes");
  FExPathesLabel->setBuddy(FExPathesEdit);
  for (QLineEdit* edit : {FPath, FExPathesEdit}) edit->setMinimumSize(s(184), s(21));

  // Rows at 19, 35, 73, 118 and 134 of the design; the labels indented by
  // 13 pixels under their radio button, the edits at 98.
  auto* type = new QGridLayout(FTypeGroup);
  type->setContentsMargins(s(8), s(4), s(10), s(8));
  type->setHorizontalSpacing(s(6));
  type->setVerticalSpacing(s(4));
  type->setColumnMinimumWidth(0, s(84));
  type->addWidget(FShare, 0, 0, 1, 2);
  type->addWidget(FPathLabel, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
  type->addWidget(FPath, 1, 1);
  type->setRowMinimumHeight(2, s(12));
  type->addWidget(FRemote, 3, 0, 1, 2);
  type->setRowMinimumHeight(4, s(20));
  type->addWidget(FExPathes, 5, 0, 1, 2);
  type->addWidget(FExPathesLabel, 6, 0, Qt::AlignRight | Qt::AlignVCenter);
  type->addWidget(FExPathesEdit, 6, 1);
  // The empty row 7 takes the spare height, so the rows above stay together at the top when the
  // window grows.
  type->setRowStretch(7, 1);

  FListGroup = new QGroupBox(QString::fromUtf8("Компоненты"), this);
  FListGroup->setObjectName("grpList");
  FList = new QListWidget(FListGroup);
  FList->setObjectName("lstList");
  auto* list = new QVBoxLayout(FListGroup);
  list->setContentsMargins(s(7), s(4), s(8), s(10));
  list->addWidget(FList);

  FOk = new QPushButton("OK", this);
  FOk->setObjectName("btnOK");
  FOk->setToolTip(QString::fromUtf8("Принять изменения"));
  FOk->setDefault(true);
  // Measured after the caption is set, since the size hint depends on it.
  FOk->setFixedSize(FitText(FOk, s(78), s(20)));
  FCancel = new QPushButton(QString::fromUtf8("Отмена"), this);
  FCancel->setObjectName("btnCancel");
  FCancel->setFixedSize(FitText(FCancel, s(79), s(20)));

  auto* groups = new QHBoxLayout;
  groups->setSpacing(s(4));
  groups->addWidget(FTypeGroup);
  groups->addWidget(FListGroup, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(s(8));
  buttons->addStretch(1);
  buttons->addWidget(FOk);
  buttons->addWidget(FCancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(s(6), s(6), s(10), s(4));
  layout->setSpacing(s(8));
  layout->addLayout(groups, 1);
  layout->addLayout(buttons);

  // The handlers test FPresenter when they run, not when they are connected, because Detach can
  // clear it while the window still exists.
  connect(FShare, &QRadioButton::clicked, this, [this] {
    if (FPresenter && !FRefreshing) FPresenter->KindClicked(TSettingsKind::Share);
  });
  connect(FRemote, &QRadioButton::clicked, this, [this] {
    if (FPresenter && !FRefreshing) FPresenter->KindClicked(TSettingsKind::Remote);
  });
  connect(FExPathes, &QRadioButton::clicked, this, [this] {
    if (FPresenter && !FRefreshing) FPresenter->KindClicked(TSettingsKind::ExtendedList);
  });
  connect(FPath, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (FPresenter && !FRefreshing) FPresenter->PathEdited(text.toStdString());
  });
  connect(FExPathesEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (FPresenter && !FRefreshing) FPresenter->ExPathesEdited(text.toStdString());
  });
  // itemChanged also fires when the program sets a row's text, flags or check state, so here the
  // FRefreshing test is essential: without it, filling the list would be reported as clicks. The
  // row number serves as the index into the model's items, because Refresh adds rows in that
  // order.
  connect(FList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (FPresenter && !FRefreshing) FPresenter->ItemClicked(FList->row(item));
  });
  connect(FOk, &QPushButton::clicked, this, [this] {
    if (FPresenter) FPresenter->OkClicked();
  });
  connect(FCancel, &QPushButton::clicked, this, [this] {
    if (FPresenter) FPresenter->CancelClicked();
  });

  // The design's client area. Its minimum of 422 x 216 counts the frame
  // (4 pixels each side, a caption of 27 at 120 pixels per inch); Qt's
  // minimum is of the client area.
  resize(s(507), s(206));
  // Of the 35 taken from the height, 27 are the caption and 8 the two borders. At 96 pixels per
  // inch the width is 338 - 6 = 332 and the height 173 - 28 = 145.
  setMinimumSize(s(422) - s(8), s(216) - s(35));
}

void QtSettingsWindow::Refresh() {
  if (!FPresenter) return;
  const TSettingsFormModel& model = FPresenter->Model();
  // Must be set before the first widget changes and cleared after the last one; left set, it would
  // mute the edits, the radio buttons and the list.
  FRefreshing = true;
  setWindowTitle(Text(model.caption));
  // A kind that none of the buttons stands for leaves all three unchecked.
  for (QRadioButton* button : {FShare, FRemote, FExPathes}) button->setAutoExclusive(false);
  // While auto-exclusive is on, Qt refuses to uncheck the checked button of a group, so the three
  // states can be set independently only with it off.
  FShare->setChecked(model.kind == TSettingsKind::Share);
  FRemote->setChecked(model.kind == TSettingsKind::Remote);
  FExPathes->setChecked(model.kind == TSettingsKind::ExtendedList);
  for (QRadioButton* button : {FShare, FRemote, FExPathes}) button->setAutoExclusive(true);
  // setText moves the cursor to the end and drops the undo history, so a text that already matches
  // is left alone; otherwise a refresh during typing would disturb the user.
  if (FPath->text() != Text(model.path)) FPath->setText(Text(model.path));
  if (FExPathesEdit->text() != Text(model.exPathes)) FExPathesEdit->setText(Text(model.exPathes));
  FPath->setEnabled(model.pathEnabled);
  FPathLabel->setEnabled(model.pathEnabled);
  FExPathesEdit->setEnabled(model.exPathesEnabled);
  FExPathesLabel->setEnabled(model.exPathesEnabled);
  // Rows are rebuilt only when their number changes. With an equal number they are updated in
  // place below, which keeps the selection and the scroll position.
  if (FList->count() != static_cast<int>(model.items.size())) {
    FList->clear();
    for (const TSettingsFormItem& item : model.items) FList->addItem(Text(item.caption));
    FitListToItems();
  }
  for (int i = 0; i < FList->count(); ++i) {
    // The block above has made both counts equal, so i is a valid index for the list and the model
    // alike.
    const TSettingsFormItem& item = model.items[static_cast<size_t>(i)];
    QListWidgetItem* row = FList->item(i);
    row->setText(Text(item.caption));
    // setFlags replaces the whole set, so a row not enabled in the model loses ItemIsEnabled: it
    // is greyed and cannot be toggled, but still shows its check mark.
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    if (item.enabled) flags |= Qt::ItemIsEnabled;
    row->setFlags(flags);
    row->setCheckState(item.checked ? Qt::Checked : Qt::Unchecked);
  }
  FOk->setEnabled(model.okEnabled);
  FRefreshing = false;
}

void QtSettingsWindow::FitListToItems() {
  // At fewer pixels per inch than the design's the scaled list is narrower
  // than the component names in the system's font: it widens to the longest,
  // and the window with it.
  const int needed = FList->sizeHintForColumn(0) + 2 * FList->frameWidth() +
                     FList->verticalScrollBar()->sizeHint().width();
  // The needed width is the longest row, the frame on both sides and a scroll bar, counted even
  // when none is shown. It is capped at 480 design pixels: at 96 pixels per inch a need of 600
  // gives 384.
  FList->setMinimumWidth(std::min(needed, ScaleValue(480, this)));
  const QSize hint = sizeHint();
  // The window is only widened here; a width the user has made larger stays, and the height is
  // kept.
  if (width() < hint.width()) resize(hint.width(), height());
}

void QtSettingsWindow::closeEvent(QCloseEvent* event) {
  // The presenter closes the window (and ends the program with it).
  event->ignore();
  if (FPresenter) FPresenter->CancelClicked();
}

// Keys come here when the focused child leaves them unhandled. This is a plain QWidget, so it has
// to map Escape and Enter itself, as a QDialog would do. Enter does nothing while OK is disabled,
// but is still consumed.
void QtSettingsWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      if (FPresenter) FPresenter->CancelClicked();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (FPresenter && FOk->isEnabled()) FPresenter->OkClicked();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

QtSettingsView::QtSettingsView(ISettingsFormPresenter& presenter)
    : FWindow(new QtSettingsWindow(presenter)) {}

QtSettingsView::~QtSettingsView() {
  // Detaching comes first: the window lives on until its deferred deletion, and by then nothing
  // may call the presenter through it.
  FWindow->Detach();
  FWindow->hide();
  FWindow->deleteLater();
}

void QtSettingsView::SetCaption(const std::string& caption) {
  // Lasts until the next Refresh, which sets the title from the model's caption.
  FWindow->setWindowTitle(Text(caption));
}

void QtSettingsView::Show() {
  // Centred only when it is hidden, so showing it again does not move a window the user has
  // placed. On an available area of 1920 x 1040 from the origin, a 507 x 206 window goes to 959 -
  // 253 = 706, 519 - 102 = 417.
  if (!FWindow->isVisible()) {
    QScreen* screen = FWindow->screen() ? FWindow->screen() : QGuiApplication::primaryScreen();
    if (screen) FWindow->move(screen->availableGeometry().center() - FWindow->rect().center());
  }
  FWindow->show();
  FWindow->raise();
  FWindow->activateWindow();
}

void QtSettingsView::Hide() { FWindow->hide(); }

// repaint draws at once, without waiting for the event loop to turn.
void QtSettingsView::Repaint() { FWindow->repaint(); }

void QtSettingsView::Refresh() { FWindow->Refresh(); }
