#include "ui/qt/QtProgressWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>

#include "ui/qt/QtScale.h"

QtProgressWindow::QtProgressWindow()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint) {
  setWindowTitle(QString::fromUtf8("Подготовка к запуску ORV2"));
  auto* picture = new QLabel(this);
  picture->setObjectName("Image1");
  picture->setFixedSize(ScaleValue(40, this), ScaleValue(40, this));
  picture->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(picture->size()));
  picture->setAlignment(Qt::AlignCenter);

  FStatusLabel = new QLabel(QString::fromUtf8("Очищение кешированных данных..."), this);
  FStatusLabel->setObjectName("StatusLabel");
  FStatusLabel->setFixedHeight(ScaleValue(20, this));
  FStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FStatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  FProgressBar = new QProgressBar(this);
  FProgressBar->setObjectName("ProgressBar");
  FProgressBar->setRange(0, 100);
  FProgressBar->setValue(0);
  FProgressBar->setTextVisible(false);
  FProgressBar->setMinimumHeight(ScaleValue(16, this));

  // Picture at 10,10; status line at 60,6 and bar at 59,34, both reaching
  // to 6 pixels from the right edge.
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(ScaleValue(10, this), ScaleValue(6, this), ScaleValue(6, this),
                             ScaleValue(8, this));
  layout->setHorizontalSpacing(ScaleValue(9, this));
  layout->setVerticalSpacing(ScaleValue(8, this));
  layout->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(FStatusLabel, 0, 1);
  layout->addWidget(FProgressBar, 1, 1);
  setFixedSize(ScaleValue(490, this), ScaleValue(58, this));
}

void QtProgressWindow::CenterOnScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  move(area.center() - rect().center());
}

void QtProgressWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

QtProgressView::QtProgressView() : FWindow(new QtProgressWindow) {}

QtProgressView::~QtProgressView() { delete FWindow; }

void QtProgressView::SetCaption(const std::string& caption) {
  FWindow->setWindowTitle(QString::fromStdString(caption));
}

void QtProgressView::Show() {
  FWindow->CenterOnScreen();
  FWindow->show();
  FWindow->raise();
}

void QtProgressView::Hide() { FWindow->hide(); }

void QtProgressView::Repaint() { FWindow->repaint(); }

void QtProgressView::SetStatusText(const std::string& text) {
  FStatusText = text;
  ShowStatusLine();
}

void QtProgressView::SetDetail(const std::string& text) {
  FDetail = text;
  ShowStatusLine();
}

void QtProgressView::ShowStatusLine() {
  const std::string line = FDetail.empty() ? FStatusText : FStatusText + "  (" + FDetail + ")";
  FWindow->StatusLabel()->setText(QString::fromStdString(line));
}

void QtProgressView::SetMax(int max) { FWindow->ProgressBar()->setMaximum(max); }

void QtProgressView::SetPosition(int position) { FWindow->ProgressBar()->setValue(position); }
