/*
 * Shows the progress window: a picture, a status line, an optional line for the whole work, a bar
 * and an optional cancel button. The view joins the status and detail texts into one line and
 * hands it to the window, which keeps the full texts and shows them shortened where they do not
 * fit. Each change of text or cancel button recomputes the fixed window size. Cancel clicks and
 * close requests are only reported to the events object, which must outlive the window.
 */
#include "ui/qt/QtProgressWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "ui/qt/QtScale.h"

namespace {

// The most of the screen's width the window takes to show its texts whole.
constexpr double kWidestShare = 0.9;
constexpr int kRoundingSlack = 4;

QLabel* MakeLine(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setFixedHeight(ScaleValue(20, parent));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The window sets its width from the texts; a label never widens it.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  return label;
}

}  // namespace

// The customised hints leave a title without a close box. The window manager can still ask to
// close the window, which closeEvent handles.
QtProgressWindow::QtProgressWindow(IProgressViewEvents& events)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint),
      FEvents(events) {
  setWindowTitle(QString::fromUtf8("Подготовка к запуску ORV2"));
  auto* picture = new QLabel(this);
  picture->setObjectName("Image1");
  picture->setFixedSize(ScaleValue(40, this), ScaleValue(40, this));
  picture->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(picture->size()));
  picture->setAlignment(Qt::AlignCenter);

  FStatusText = QString::fromUtf8("Очищение кешированных данных...");
  FStatusLabel = MakeLine("StatusLabel", FStatusText, this);
  FOverallLabel = MakeLine("OverallLabel", QString(), this);
  // Stays hidden until SetTexts brings a text for it.
  FOverallLabel->hide();

  FProgressBar = new QProgressBar(this);
  FProgressBar->setObjectName("ProgressBar");
  FProgressBar->setRange(0, 100);
  FProgressBar->setValue(0);
  FProgressBar->setTextVisible(false);
  FProgressBar->setMinimumHeight(ScaleValue(16, this));

  FCancelButton = new QPushButton(QString::fromUtf8("Отмена"), this);
  FCancelButton->setObjectName("btnCancel");
  FCancelButton->setMinimumWidth(ScaleValue(79, this));
  FCancelButton->hide();
  connect(FCancelButton, &QPushButton::clicked, this, [this] { FEvents.CancelClicked(); });

  // Picture at 10,10; status line at 60,6 and bar at 59,34, both reaching
  // to 6 pixels from the right edge; the line of the whole update between
  // them, the cancel button right of the bar.
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(ScaleValue(10, this), ScaleValue(6, this), ScaleValue(6, this),
                             ScaleValue(8, this));
  layout->setHorizontalSpacing(ScaleValue(9, this));
  layout->setVerticalSpacing(ScaleValue(8, this));
  layout->addWidget(picture, 0, 0, 3, 1, Qt::AlignTop);
  // The text lines span the bar's column and the button's, so they keep the full width whether or
  // not the button is shown.
  layout->addWidget(FStatusLabel, 0, 1, 1, 2);
  layout->addWidget(FOverallLabel, 1, 1, 1, 2);
  layout->addWidget(FProgressBar, 2, 1);
  layout->addWidget(FCancelButton, 2, 2);
  layout->setColumnStretch(1, 1);
  // Needs the finished layout, as it reads the margins and spacings from it.
  FitToTexts();
}

// Uses the window's current size, so the size must be settled first. The available area leaves out
// space reserved by the desktop, such as a task bar.
void QtProgressWindow::CenterOnScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  move(area.center() - rect().center());
}

void QtProgressWindow::SetTexts(const std::string& status, const std::string& overall) {
  FStatusText = QString::fromStdString(status);
  FOverallText = QString::fromStdString(overall);
  FOverallLabel->setVisible(!FOverallText.isEmpty());
  FitToTexts();
}

void QtProgressWindow::SetCancelEnabled(bool enabled) {
  FCancelButton->setVisible(enabled);
  FCancelButton->setEnabled(enabled);
  FitToTexts();
}

// The width that is not text. Where ScaleValue returns its argument unchanged and the label has no
// margins, this is 10 + 6 + 40 + 9 + 2 = 67.
int QtProgressWindow::AroundText() const {
  const QMargins margins = layout()->contentsMargins();
  const int spacing = static_cast<const QGridLayout*>(layout())->horizontalSpacing();
  const QMargins label = FStatusLabel->contentsMargins();
  // The margins, the picture, the space after it, and the label's own
  // margins and frame.
  return margins.left() + margins.right() + ScaleValue(40, this) + spacing + label.left() +
         label.right() + 2 * FStatusLabel->margin() + 2;
}

// Picks the width from the full texts, then cuts the labels to it. With 67 around the text and a
// screen 1920 wide, the limit is 1728. A text of 600 needs 671 and is shown whole; one of 2000 is
// limited to 1728 and shortened to 1661; one of 200 gets the minimum, 490.
void QtProgressWindow::FitToTexts() {
  const int around = AroundText();
  // A few pixels beyond the measured advance: the elision measures the text
  // with fractional widths, which may round above it.
  const int needed = std::max(FStatusLabel->fontMetrics().horizontalAdvance(FStatusText),
                              FOverallLabel->fontMetrics().horizontalAdvance(FOverallText)) +
                     around + kRoundingSlack;
  int widest = needed;
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    widest = static_cast<int>(screen->availableGeometry().width() * kWidestShare);
  }
  int target = std::max(ScaleValue(490, this), std::min(needed, widest));
  // While on screen the window grows but does not shrink, so it does not jump with every shorter
  // text.
  if (isVisible()) target = std::max(target, width());

  const QMargins margins = layout()->contentsMargins();
  const int spacing = static_cast<QGridLayout*>(layout())->verticalSpacing();
  const int lines = FOverallLabel->isVisible() ? 2 : 1;
  const int barRow = std::max(FProgressBar->minimumHeight(),
                              FCancelButton->isVisible() ? FCancelButton->sizeHint().height() : 0);
  // Unscaled, one line without the button gives 6 + 8 + (20 + 8) + 16 = 58, the minimum below; a
  // second line adds 28.
  const int height =
      margins.top() + margins.bottom() + lines * (FStatusLabel->height() + spacing) + barRow;
  setFixedSize(target, std::max(ScaleValue(58, this), height));

  const int room = std::max(target - around, 0);
  // Always cut from the stored full text, so a wider window brings back what was shortened before.
  // Cutting the middle keeps both the beginning and the end readable.
  FStatusLabel->setText(FStatusLabel->fontMetrics().elidedText(FStatusText, Qt::ElideMiddle, room));
  FOverallLabel->setText(
      FOverallLabel->fontMetrics().elidedText(FOverallText, Qt::ElideMiddle, room));
}

void QtProgressWindow::closeEvent(QCloseEvent* event) {
  // Qt would otherwise hide the window; it stays until the owner hides or destroys it.
  event->ignore();
  FEvents.CloseAsked();
}

QtProgressView::QtProgressView(IProgressViewEvents& events)
    : FWindow(new QtProgressWindow(events)) {}

QtProgressView::~QtProgressView() { delete FWindow; }

void QtProgressView::SetCaption(const std::string& caption) {
  FWindow->setWindowTitle(QString::fromStdString(caption));
}

// Each call centres the window again, before it becomes visible, so it does not appear in one
// place and then move.
void QtProgressView::Show() {
  FWindow->CenterOnScreen();
  FWindow->show();
  FWindow->raise();
}

void QtProgressView::Hide() { FWindow->hide(); }

// Paints at once, so progress is seen even while the main thread is busy and the event loop does
// not turn.
void QtProgressView::Repaint() { FWindow->repaint(); }

void QtProgressView::SetStatusText(const std::string& text) {
  FStatusText = text;
  ShowTexts();
}

void QtProgressView::SetDetail(const std::string& text) {
  FDetail = text;
  ShowTexts();
}

// The percentage is not drawn here; the bar follows SetPosition alone.
void QtProgressView::SetOverall(const std::string& text, int) {
  FOverall = text;
  ShowTexts();
}

void QtProgressView::SetCancelEnabled(bool enabled) { FWindow->SetCancelEnabled(enabled); }

// Rebuilds the line from the stored parts, so the setters may come in any order. Status "a" with
// detail "b" reads "a  (b)".
void QtProgressView::ShowTexts() {
  const std::string line = FDetail.empty() ? FStatusText : FStatusText + "  (" + FDetail + ")";
  FWindow->SetTexts(line, FOverall);
}

// Set the maximum before a position beyond the old one: QProgressBar ignores a value outside its
// range.
void QtProgressView::SetMax(int max) { FWindow->ProgressBar()->setMaximum(max); }

void QtProgressView::SetPosition(int position) { FWindow->ProgressBar()->setValue(position); }
