/*
 * Shows the progress of a task and passes the user's actions to an event handler, with separate
 * calls for the two buttons, the close box and Escape. None of these closes the window by itself;
 * hiding it is left to the view. The view keeps the maximum, the position and the two modes
 * itself, because the bar cannot hold a position while it runs as a marquee. Modality is separate
 * from visibility: Show and Hide do not touch the blocker, only SetModal and the destructor do.
 */
#include "ui/qt/QtStatusWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/qt/QtScale.h"
#include "ui/qt/QtWindowBlocker.h"

QtStatusWindow::QtStatusWindow(IStatusViewEvents& events)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      FEvents(&events) {
  setWindowTitle(QString::fromUtf8("Статус"));
  auto s = [this](int n) { return ScaleValue(n, this); };

  FCaptionLine = new QLabel(QString::fromUtf8("Выполнение..."), this);
  FCaptionLine->setObjectName("labCaption");
  FCaptionLine->setFixedHeight(s(19));
  FInfo = new QLabel(this);
  FInfo->setObjectName("labInfo");
  FInfo->setWordWrap(true);
  FInfo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Ignored in both directions, so a long text never enlarges the window; it wraps within the
  // space the layout leaves.
  FInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  FProgressBar = new QProgressBar(this);
  FProgressBar->setObjectName("ProgressBar");
  FProgressBar->setTextVisible(false);
  FProgressBar->setFixedHeight(s(16));

  // pabInfo: border 8; the information text with margins 8; the bar with
  // margins 8, 8, 8 and 16 below.
  auto* info = new QVBoxLayout;
  info->setContentsMargins(s(8), s(8), s(8), 0);
  info->setSpacing(0);
  info->addWidget(FCaptionLine);
  auto* infoText = new QVBoxLayout;
  infoText->setContentsMargins(s(8), s(8), s(8), s(8));
  infoText->addWidget(FInfo);
  info->addLayout(infoText, 1);
  auto* bar = new QVBoxLayout;
  bar->setContentsMargins(s(8), s(8), s(8), s(16) - s(8));
  bar->addWidget(FProgressBar);
  info->addLayout(bar);

  // panButtons: 30 high, the buttons 80 x 20 at its top right.
  FBackground = new QPushButton(QString::fromUtf8("Скрыть"), this);
  FBackground->setObjectName("btnBackground");
  FCancel = new QPushButton(QString::fromUtf8("Отмена"), this);
  FCancel->setObjectName("btnCancel");
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, s(2), s(8), s(8));
  buttons->setSpacing(s(7));
  buttons->addStretch(1);
  for (QPushButton* button : {FBackground, FCancel}) {
    button->setFixedSize(s(80), s(20));
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  connect(FBackground, &QPushButton::clicked, this, [this] {
    if (FEvents) FEvents->BackgroundClicked();
  });
  connect(FCancel, &QPushButton::clicked, this, [this] {
    if (FEvents) FEvents->CancelClicked();
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(info, 1);
  layout->addLayout(buttons);
  // The fixed parts take 75 above the buttons and 30 for their row, which leaves 141 - 105 = 36
  // for the information text.
  resize(s(471), s(141));
}

void QtStatusWindow::CenterOnScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  move(screen->availableGeometry().center() - rect().center());
}

void QtStatusWindow::closeEvent(QCloseEvent* event) {
  // The form decides; it hides the window itself when the show ends.
  event->ignore();
  if (FEvents) FEvents->CloseBoxClicked();
}

void QtStatusWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (FEvents) FEvents->EscapePressed();
    return;
  }
  QWidget::keyPressEvent(event);
}

QtStatusView::QtStatusView(QtWindowBlocker& blocker, IStatusViewEvents& events)
    : FBlocker(blocker), FWindow(new QtStatusWindow(events)) {
  FWindow->ProgressBar()->setRange(0, FMax);
}

// Detaching comes first so that nothing during the teardown reaches the form, and the block is
// released while the window pointer is still valid. The window is deleted at once, so the view
// must not be destroyed from inside one of the window's own handlers.
QtStatusView::~QtStatusView() {
  FWindow->Detach();
  if (FModal) FBlocker.Release(FWindow);
  delete FWindow;
}

void QtStatusView::SetCaption(const std::string& caption) {
  FWindow->setWindowTitle(QString::fromStdString(caption));
}

void QtStatusView::Show() {
  if (!FWindow->isVisible()) FWindow->CenterOnScreen();
  FWindow->show();
  FWindow->raise();
  FWindow->activateWindow();
}

void QtStatusView::Hide() { FWindow->hide(); }

void QtStatusView::Repaint() { FWindow->repaint(); }

void QtStatusView::SetCaptionLine(const std::string& text) {
  FWindow->CaptionLine()->setText(QString::fromStdString(text));
}

void QtStatusView::SetInfo(const std::string& text) {
  FWindow->Info()->setText(QString::fromStdString(text));
}

void QtStatusView::SetProgressMode(bool progressMode) {
  FProgressMode = progressMode;
  // A range of 0..0 makes the bar run as a marquee.
  FWindow->ProgressBar()->setRange(0, progressMode ? FMax : 0);
  // Set after the range, since the bar ignores values outside it. If SetMax(200) and
  // SetPosition(50) arrive during the marquee, the bar changes only here, to 50 of 200.
  if (progressMode) FWindow->ProgressBar()->setValue(FPosition);
}

void QtStatusView::SetMax(int max) {
  FMax = max;
  // During the marquee the value is only stored, because a maximum above 0 would stop the
  // animation.
  if (FProgressMode) FWindow->ProgressBar()->setMaximum(max);
}

void QtStatusView::SetPosition(int position) {
  FPosition = position;
  if (FProgressMode) FWindow->ProgressBar()->setValue(position);
}

void QtStatusView::SetButtons(bool backgroundVisible, bool cancelVisible) {
  // A hidden button gives up its place in the row, and the stretch before the buttons keeps the
  // other one at the right edge.
  FWindow->BackgroundButton()->setVisible(backgroundVisible);
  FWindow->CancelButton()->setVisible(cancelVisible);
}

void QtStatusView::SetModal(bool modal) {
  // Repeated calls with the same value stop here, so each Block is matched by one Release: two
  // calls with true block once, and one call with false ends it.
  if (modal == FModal) return;
  FModal = modal;
  if (modal) {
    FBlocker.Block(FWindow);
  } else {
    FBlocker.Release(FWindow);
  }
}
