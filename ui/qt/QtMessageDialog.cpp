/*
 * Shows a modal message in one of two layouts, chosen by detailsLayout in the model: a centred row
 * of answer buttons under the text, or OK with a ">>" button that unfolds a details pane. The
 * constructor builds the widgets, then measures the message and the details, and UpdateHeight
 * turns the parts' heights into the window's. Size limits wait for the first showing, because the
 * width the window has then becomes the lower bound of the details layout. After that, each fold
 * or unfold lifts the limits, resizes and sets them again. An answer button, Escape or the close
 * box ends the dialog through done.
 */
#include "ui/qt/QtMessageDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/qt/QtScale.h"
#include "ui/qt/QtToolkit.h"

namespace {

// mtCustom has no icon: the null QIcon makes BuildTop leave the icon area empty, and showEvent
// stays silent for the same type.
QIcon TypeIcon(QStyle* style, TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case mtError:
      return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case mtInformation:
      return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case mtConfirmation:
      return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case mtCustom:
      break;
  }
  return QIcon();
}

// A read-only text without frame, caret or focus: selectable by the mouse
// only, so no blinking cursor ever shows.
QPlainTextEdit* ReadOnlyText(QWidget* parent, const char* name) {
  auto* text = new QPlainTextEdit(parent);
  text->setObjectName(name);
  text->setReadOnly(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setFocusPolicy(Qt::NoFocus);
  text->setContextMenuPolicy(Qt::NoContextMenu);
  return text;
}

QScreen* ScreenOf(const QWidget* widget) {
  QScreen* screen = widget->screen();
  return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

QtMessageDialog::QtMessageDialog(IMessageDialogPresenter& presenter)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      FPresenter(presenter),
      FModel(presenter.Model()) {
  setWindowTitle(QString::fromStdString(FModel.caption));
  setSizeGripEnabled(false);
  BuildTop();

  FButtons = new QWidget(this);
  FButtons->setObjectName("pnlButtons");
  FButtons->setFixedHeight(ScaleValue(27, this));
  FButtons->setVisible(!FModel.buttons.empty() && !FModel.detailsLayout);
  // Before the first showing isVisible would be false for all children; isVisibleTo asks whether
  // the row will appear once the dialog does. The size calculations rely on the same test.
  if (FButtons->isVisibleTo(this)) BuildButtonRow();

  FInfo = new QWidget(this);
  FInfo->setObjectName("pnlInfo");
  FInfoText = ReadOnlyText(FInfo, "memInfo");
  FInfoText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FInfoText->setPlainText(QString::fromStdString(FModel.details));
  auto* infoLayout = new QVBoxLayout(FInfo);
  const int infoMargin = ScaleValue(6, this);
  infoLayout->setContentsMargins(infoMargin, infoMargin, infoMargin, infoMargin);
  infoLayout->addWidget(FInfoText);
  FInfo->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FTop);
  layout->addWidget(FButtons);
  layout->addWidget(FInfo, 1);
  layout->addStretch(0);

  // UpdateHeight comes last because it adds up what the other two work out: the fixed height of
  // FTop and FInfoHeight.
  SizeMessage();
  SizeDetails();
  UpdateHeight();
}

void QtMessageDialog::BuildTop() {
  FTop = new QWidget(this);
  FTop->setObjectName("pnlTop");
  auto* iconPanel = new QWidget(FTop);
  iconPanel->setObjectName("pnlIcon");
  iconPanel->setFixedWidth(ScaleValue(42, this));
  FIcon = new QLabel(iconPanel);
  FIcon->setObjectName("imgIcon");
  const int iconSize = ScaleValue(32, this);
  FIcon->setFixedSize(iconSize, iconSize);
  QIcon icon = TypeIcon(style(), FModel.type);
  if (!icon.isNull()) FIcon->setPixmap(icon.pixmap(iconSize, iconSize));
  auto* iconLayout = new QVBoxLayout(iconPanel);
  // Centred, and moved right by 5 scaled pixels.
  iconLayout->setContentsMargins(ScaleValue(5, this), 0, 0, 0);
  iconLayout->addWidget(FIcon, 0, Qt::AlignCenter);

  FMessage = ReadOnlyText(FTop, "memMsg");
  FMessage->setFrameShape(QFrame::NoFrame);
  FMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FMessage->document()->setDocumentMargin(0);
  // The face colour of buttons behind the text.
  QPalette palette = FMessage->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  FMessage->setPalette(palette);
  FMessage->setPlainText(QString::fromStdString(FModel.message));

  FInfoButtons = new QWidget(FTop);
  FInfoButtons->setObjectName("pnlInfoBtns");
  FInfoButtons->setFixedWidth(ScaleValue(75, this));
  FInfoButtons->setVisible(FModel.detailsLayout);
  if (FModel.detailsLayout) {
    FOk = new QPushButton("OK", FInfoButtons);
    FOk->setObjectName("btnOk");
    FOk->setDefault(true);
    FInfoButton = new QPushButton(">>", FInfoButtons);
    FInfoButton->setObjectName("btnInfo");
    // Keeps Enter on OK even when this button has the focus.
    FInfoButton->setAutoDefault(false);
    FInfoButton->setEnabled(FModel.showInfoEnabled);
    for (QPushButton* button : {FOk, FInfoButton}) {
      button->setFixedSize(ScaleValue(64, this), ScaleValue(20, this));
    }
    // These two are placed by hand, as their panel has no layout: unscaled, OK ends at 6 + 20 = 26
    // and the second starts at 34, a gap of 8.
    FOk->move(ScaleValue(6, this), ScaleValue(6, this));
    FInfoButton->move(ScaleValue(6, this), ScaleValue(34, this));
    connect(FOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(FInfoButton, &QPushButton::clicked, this, [this] { SetDetailsShown(!FDetailsShown); });
  }

  auto* top = new QHBoxLayout(FTop);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);
  top->addWidget(iconPanel);
  top->addWidget(FMessage, 1);
  top->addWidget(FInfoButtons);
}

void QtMessageDialog::BuildButtonRow() {
  // 27 - 8 leaves buttons 19 high at unscaled size. A caption of 50 pixels keeps the width of 70;
  // one of 90 widens its button to 100.
  const int height = ScaleValue(27, this) - ScaleValue(8, this);
  const int minWidth = ScaleValue(70, this);
  auto* row = new QHBoxLayout(FButtons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(ScaleValue(10, this));
  row->addStretch(1);
  for (const TDialogButton& model : FModel.buttons) {
    auto* button = new QPushButton(QString::fromStdString(model.caption), FButtons);
    button->setObjectName(QString::fromStdString("button:" + model.caption));
    const int width = button->fontMetrics().horizontalAdvance(button->text());
    button->setFixedSize(std::max(minWidth, width + ScaleValue(10, this)), height);
    button->setDefault(model.isDefault);
    button->setAutoDefault(model.isDefault);
    const int result = model.modalResult;
    // A button whose result is mrNone is left unconnected, so a click on it does not close the
    // dialog.
    if (result != mrNone)
      connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  row->addStretch(1);
}

// Chooses the message size and with it the top panel's height. A short text without line breaks
// stays on one centred line; other text wraps at the widest allowed width and may scroll. Runs
// once, after BuildTop, since it adds spacings to the layout made there.
void QtMessageDialog::SizeMessage() {
  QScreen* screen = ScreenOf(this);
  const QFontMetrics metrics(FMessage->font());
  const QString text = FMessage->toPlainText();
  const int margin = ScaleValue(4, this);
  // The width taken up beside the text. On a 1920-wide screen without scaling, 960 - 42 - 8 = 910
  // pixels remain for the text, or 835 when the details layout adds its 75-pixel button panel.
  const int side = ScaleValue(42, this) + (FModel.detailsLayout ? ScaleValue(75, this) : 0);
  // The window may grow until its client area is half as wide as the screen.
  const int widest =
      std::max(ScaleValue(100, this), screen->geometry().width() / 2 - side - 2 * margin);
  const int topHeight = ScaleValue(60, this);
  int width = 0;
  int height = 0;
  const bool oneLine = !text.contains('\n') && !text.contains('\r');
  if (oneLine && metrics.horizontalAdvance(text) < widest &&
      metrics.height() < topHeight - 2 * margin) {
    width = metrics.horizontalAdvance(text) + 2;
    height = metrics.height();
    FMessage->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
    FMessage->setFixedSize(width, height + 2);
    FTop->setFixedHeight(topHeight);
  } else {
    const QRect wrapped =
        metrics.boundingRect(QRect(0, 0, widest, 1 << 20), Qt::TextWordWrap, text);
    width = wrapped.width() + 2;
    height = wrapped.height();
    // The highest text: a third of the work area less the bottom row, the
    // frame and 10 pixels.
    const int frame = ScaleValue(30, this);
    // With 1040 pixels of work area, a button row of 27 and no scaling: 346 - 27 - 30 - 10 = 279.
    const int highest = screen->availableGeometry().height() / 3 -
                        (FButtons->isVisibleTo(this) ? FButtons->height() : 0) - frame - 10;
    if (height > highest) {
      height = highest;
      FMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      width += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    }
    FMessage->setFixedSize(width + 10, height + 2);
    FTop->setFixedHeight(std::max(topHeight, height + 2 * margin + 2));
  }
  auto* top = static_cast<QHBoxLayout*>(FTop->layout());
  top->setContentsMargins(0, 0, 0, 0);
  FMessage->setContentsMargins(0, 0, 0, 0);
  // The memo's margins of 4, and the text centred vertically in the panel.
  top->setAlignment(FMessage, Qt::AlignVCenter);
  // The row holds icon, message and buttons at 0, 1 and 2. The first insertion moves the message
  // to 2, so index 3 falls just behind it; the reverse order would need other indexes.
  top->insertSpacing(1, margin);
  top->insertSpacing(3, margin);
}

void QtMessageDialog::SizeDetails() {
  if (FModel.details.empty()) return;
  QScreen* screen = ScreenOf(this);
  const QFontMetrics metrics(FInfoText->font());
  const int margin = ScaleValue(6, this);
  const int textWidth =
      std::max(ScaleValue(100, this),
               width() - 2 * margin - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 8);
  const int textHeight =
      metrics
          .boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, FInfoText->toPlainText())
          .height();
  // Without scaling, text of 200 pixels gives 200 + 12 + 18 = 230; on a work area of 1040 the cap
  // is 346 - 10 = 336, beyond which the user scrolls.
  FInfoHeight =
      std::min(textHeight + 2 * margin + 10 + 8, screen->availableGeometry().height() / 3 - 10);
}

void QtMessageDialog::UpdateHeight() {
  FInfo->setVisible(FDetailsShown);
  int height = FTop->height() + (FButtons->isVisibleTo(this) ? FButtons->height() : 0);
  if (FDetailsShown) height += FInfoHeight;
  // Limits from an earlier ApplySizeLimits would clamp the resize below: a folded window has a
  // fixed height and could not unfold.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  adjustSize();
  resize(std::max(width(), sizeHint().width()), height);
  // Before the first showing FInitWidth is not set yet; showEvent applies the limits then.
  if (FShownOnce) ApplySizeLimits();
}

void QtMessageDialog::ApplySizeLimits() {
  if (!FModel.detailsLayout) {
    setFixedSize(size());
    return;
  }
  // Only wider than at first; taller or lower only while unfolded.
  setMinimumWidth(FInitWidth);
  setMaximumWidth(QWIDGETSIZE_MAX);
  if (FDetailsShown) {
    // The message area stays whole and the details keep up to 100 unscaled pixels: with
    // FInfoHeight 150 and a top of 60 the least height is 75 + 60 = 135.
    setMinimumHeight(std::min(FInfoHeight / 2, ScaleValue(100, this)) + FTop->height());
    setMaximumHeight(QWIDGETSIZE_MAX);
  } else {
    setFixedHeight(height());
  }
}

void QtMessageDialog::SetDetailsShown(bool shown) {
  // Unfolding is refused when the model disables it, while folding is always let through.
  if (!FModel.showInfoEnabled && shown) return;
  FDetailsShown = shown;
  if (FInfoButton) FInfoButton->setText(shown ? "<<" : ">>");
  UpdateHeight();
}

void QtMessageDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (FShownOnce) return;
  FShownOnce = true;
  move(ScreenOf(this)->availableGeometry().center() - rect().center());
  // Once the window is on screen: its first width bounds it from now on.
  FInitWidth = width();
  ApplySizeLimits();
  if (FModel.type != mtCustom) QApplication::beep();
}

// The keys the buttons leave alone reach the dialog: Ctrl+C copies, Escape
// ends it.
void QtMessageDialog::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    FPresenter.CopyClicked();
    return;
  }
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // The details layout shows none of the model's buttons, so it passes an empty list. The answer
    // may differ from that of the close box, which gives mrCancel in both layouts.
    done(EscapeDialogAnswer(FModel.detailsLayout ? std::vector<TDialogButton>{} : FModel.buttons));
    return;
  }
  QDialog::keyPressEvent(event);
}

// The close box.
void QtMessageDialog::reject() { done(mrCancel); }

QtMessageDialogView::QtMessageDialogView(QtToolkit& toolkit, IMessageDialogPresenter& presenter)
    : FToolkit(toolkit), FDialog(new QtMessageDialog(presenter)) {}

// The dialog has no parent, so the view deletes it.
QtMessageDialogView::~QtMessageDialogView() { delete FDialog; }

int QtMessageDialogView::ShowModal() { return FToolkit.RunModal(*FDialog); }
