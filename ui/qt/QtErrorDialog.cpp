/*
 * Draws the server error dialog from the presenter's model and sends the user's actions back to
 * it. The constructor builds the widgets and fills in the texts that stay fixed; Refresh then
 * applies what can change: caption, fold button text, visible tabs, page in front and fold state.
 * Folding and copying go through the presenter, while an answer button, Escape or the close box
 * ends the dialog with a modal result. Row heights are measured from the list's width, and the
 * first showing uses them to trim the window. The view class owns the dialog and runs it through
 * the toolkit.
 */
#include "ui/qt/QtErrorDialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/qt/QtScale.h"
#include "ui/qt/QtToolkit.h"

namespace {

// Serves both as the icon size and as the least content height of a row, so the two stay in step.
constexpr int kRowIconSize = 24;

// A widget may have no screen of its own, in which case the primary one is used for sizes and
// centring.
QScreen* ScreenOf(const QWidget* widget) {
  QScreen* screen = widget->screen();
  return screen ? screen : QGuiApplication::primaryScreen();
}

// Row icons: image 0 for an error that cannot be ignored, image 1 for one
// that can.
QIcon RowIcon(QStyle* style, int flags) {
  // Only the lowest bit counts: flags 3 gives the warning icon, flags 2 the critical one.
  return style->standardIcon((flags & 1) ? QStyle::SP_MessageBoxWarning
                                         : QStyle::SP_MessageBoxCritical);
}

QPlainTextEdit* PageText(QWidget* page, const char* name) {
  auto* text = new QPlainTextEdit(page);
  text->setObjectName(name);
  text->setReadOnly(true);
  text->setFrameShape(QFrame::NoFrame);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(text);
  return text;
}

}  // namespace

// The presenter is kept by reference and must outlive the dialog. Its model is read here for the
// buttons, title, rows and page texts, and Refresh does not read those again.
QtErrorDialog::QtErrorDialog(IErrorDialogPresenter& presenter)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      FPresenter(presenter) {
  auto s = [this](int n) { return ScaleValue(n, this); };
  const TErrorDialogModel& model = presenter.Model();

  auto* title = new QFrame(this);
  title->setObjectName("panTitle");
  title->setFixedHeight(s(44));
  title->setFrameShape(QFrame::NoFrame);
  FIcon = new QLabel(title);
  FIcon->setObjectName("imgIcon");
  FIcon->setFixedSize(s(40), s(36));
  FIcon->setAlignment(Qt::AlignCenter);
  FTitle = new QLabel(title);
  FTitle->setObjectName("panTitleMsg");
  FTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto* titleLayout = new QHBoxLayout(title);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  titleLayout->setSpacing(s(12));
  titleLayout->addWidget(FIcon);
  titleLayout->addWidget(FTitle, 1);
  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);

  FPages = new QTabWidget(this);
  FPages->setObjectName("pgsData");
  FPages->setUsesScrollButtons(false);
  FErrorPage = new QWidget;
  FRows = new QListWidget(FErrorPage);
  FRows->setObjectName("trvData");
  FRows->setFrameShape(QFrame::NoFrame);
  // Rows wrap and the list has no horizontal scroll bar, so a long message must grow in height.
  // MeasureRows supplies that height.
  FRows->setWordWrap(true);
  FRows->setIconSize(QSize(kRowIconSize, kRowIconSize));
  FRows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FRows->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  auto* errorLayout = new QVBoxLayout(FErrorPage);
  errorLayout->setContentsMargins(0, 0, 0, 0);
  errorLayout->addWidget(FRows);
  FDetailsPage = new QWidget;
  FAltMsg = PageText(FDetailsPage, "edtAltMsg");
  FResponsePage = new QWidget;
  FResponse = PageText(FResponsePage, "edtResponse");
  // A focused text edit would handle Ctrl+C itself and copy its own selection before the dialog's
  // keyPressEvent saw the key. The filter gets there first.
  FAltMsg->installEventFilter(this);
  FResponse->installEventFilter(this);
  FPages->addTab(FErrorPage, QString::fromUtf8("Ошибка"));
  FPages->addTab(FDetailsPage, QString::fromUtf8("Подробно"));
  FPages->addTab(FResponsePage, QString::fromUtf8("Ответ сервера"));

  FButtonPanel = new QWidget(this);
  FButtonPanel->setObjectName("panButons");
  FButtonPanel->setFixedHeight(s(35));
  FDetailsButton = new QPushButton(FButtonPanel);
  FDetailsButton->setObjectName("btnDetails");
  FDetailsButton->setFixedSize(s(59), s(23));
  // Push buttons in a QDialog are auto-default unless told otherwise; without this the fold button
  // could take over Enter from the default answer.
  FDetailsButton->setAutoDefault(false);
  // The click changes nothing here by itself: the display follows the presenter's model at the
  // next Refresh.
  connect(FDetailsButton, &QPushButton::clicked, this, [this] { FPresenter.DetailsClicked(); });
  auto* buttons = new QHBoxLayout(FButtonPanel);
  buttons->setContentsMargins(s(6), s(6), s(6), s(6));
  buttons->setSpacing(0);
  buttons->addWidget(FDetailsButton);
  buttons->addStretch(1);
  for (const TDialogButton& button : model.buttons) {
    auto* widget = new QPushButton(QString::fromStdString(button.caption), FButtonPanel);
    widget->setObjectName(QString::fromStdString("button:" + button.caption));
    // 90 x 23, wider when the caption needs it.
    widget->setFixedSize(
        std::max(s(90), widget->fontMetrics().horizontalAdvance(widget->text()) + s(16)), s(23));
    widget->setDefault(button.isDefault);
    widget->setAutoDefault(button.isDefault);
    // The lambda runs long after this loop, so it captures a copy of the result and not the loop's
    // reference.
    const int result = button.modalResult;
    connect(widget, &QPushButton::clicked, this, [this, result] { done(result); });
    buttons->addSpacing(s(6));
    buttons->addWidget(widget);
    FAnswerButtons.push_back(widget);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(title);
  layout->addWidget(bevel);
  auto* pages = new QVBoxLayout;
  pages->setContentsMargins(s(4), s(4), s(4), 0);
  pages->addWidget(FPages);
  layout->addLayout(pages, 1);
  layout->addWidget(FButtonPanel);

  setMinimumSize(s(400), s(240));
  const QRect screen = ScreenOf(this)->geometry();
  resize(std::max(screen.width() / 3, minimumWidth()),
         std::max(screen.height() / 3, minimumHeight()));
  // The folded state has no height of its own yet; the unfolded one starts at
  // a third of the screen.
  FDetailsHeight[1] = screen.height() / 3;

  // The texts and rows do not change while the dialog lives.
  FTitle->setText(QString::fromStdString(model.title));
  const int iconSize = s(32);
  FIcon->setPixmap(style()
                       ->standardIcon(model.questionIcon ? QStyle::SP_MessageBoxQuestion
                                                         : QStyle::SP_MessageBoxCritical)
                       .pixmap(iconSize, iconSize));
  for (const TErrorDialogRow& row : model.rows) {
    auto* item = new QListWidgetItem(RowIcon(style(), row.Flags), QString::fromStdString(row.Msg));
    item->setData(Qt::UserRole, row.Flags);
    FRows->addItem(item);
  }
  FAltMsg->setPlainText(QString::fromStdString(model.altMsg));
  FResponse->setPlainText(QString::fromStdString(model.response));
  // Must come last, since it touches the pages, the fold button and the remembered heights. If the
  // model starts unfolded, this call already makes the switch from the folded state and stores the
  // initial height for it.
  Refresh();
}

// Can be called repeatedly: a call that finds the same fold state leaves the window's height and
// the focus alone.
void QtErrorDialog::Refresh() {
  const TErrorDialogModel& model = FPresenter.Model();
  setWindowTitle(QString::fromStdString(model.caption));
  FDetailsButton->setText(QString::fromStdString(model.detailsCaption));
  FPages->tabBar()->setVisible(model.unfolded);
  // Folded, the error page is the only visible one and has no tab header. Unfolded, the model
  // decides for each page.
  FPages->setTabVisible(0, !model.unfolded || model.errorTab);
  FPages->setTabVisible(1, model.unfolded && model.detailsTab);
  FPages->setTabVisible(2, model.unfolded && model.responseTab);
  QWidget* active = FErrorPage;
  if (model.activePage == TErrorDialogPage::Details) active = FDetailsPage;
  if (model.activePage == TErrorDialogPage::Response) active = FResponsePage;
  // Set after the visibility changes, because hiding the current tab makes the tab widget choose
  // another one by itself.
  FPages->setCurrentWidget(active);
  // FUnfolded holds the state last drawn, so the height swap happens once per switch. Running it
  // again without a switch would store the current height under the wrong state.
  if (model.unfolded != FUnfolded) {
    FUnfolded = model.unfolded;
    ApplyDetailsHeight(FUnfolded);
    // The first control of the page in front takes the focus.
    if (FUnfolded) {
      if (active == FErrorPage) FRows->setFocus();
      if (active == FDetailsPage) FAltMsg->setFocus();
      if (active == FResponsePage) FResponse->setFocus();
    }
  }
}

// Expects to be called just after the state switched: the current height still belongs to the
// state being left and is stored there first. For example, unfolding at height 300 on a screen
// 1080 high stores 300 for folded and applies 360, the initial unfolded height; folding again
// stores 360 and returns to 300. A remembered 0 means no height yet and leaves the size as it is.
void QtErrorDialog::ApplyDetailsHeight(bool unfolded) {
  FDetailsHeight[unfolded ? 0 : 1] = height();
  if (const int remembered = FDetailsHeight[unfolded ? 1 : 0]; remembered > 0) {
    resize(width(), remembered);
  }
  const QRect screen = ScreenOf(this)->geometry();
  // Centres only vertically, counting the window frame; the horizontal place the user chose is
  // kept.
  move(x(), screen.top() + (screen.height() - frameGeometry().height()) / 2);
}

void QtErrorDialog::MeasureRows() {
  const QFontMetrics metrics(FRows->font());
  const int textWidth =
      std::max(1, FRows->viewport()->width() - kRowIconSize - 3 * FRows->spacing() - 8);
  for (int i = 0; i < FRows->count(); ++i) {
    QListWidgetItem* item = FRows->item(i);
    const int textHeight =
        metrics.boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, item->text())
            .height();
    item->setSizeHint(QSize(FRows->viewport()->width(), std::max(kRowIconSize, textHeight) + 6));
  }
}

// Adds up the size hints set by MeasureRows, so it is right only after a measurement at the
// current width.
int QtErrorDialog::RowsHeight() const {
  int sum = 0;
  for (int i = 0; i < FRows->count(); ++i) sum += FRows->item(i)->sizeHint().height();
  return sum;
}

// Only ever shrinks. With 400 pixels available and 150 needed, the window loses 250, though the
// minimum size still holds. Room for three lines of text is kept even when there are few rows or
// none.
void QtErrorDialog::FitHeight() {
  MeasureRows();
  const int needed = std::max(RowsHeight() + 6, 3 * QFontMetrics(font()).height());
  const int available = FRows->viewport()->height();
  if (available > needed) resize(width(), height() - (available - needed));
}

void QtErrorDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A later show event must not undo a place or size the user has chosen. The fit waits for the
  // first showing because it needs the list's laid-out size.
  if (FShownOnce) return;
  FShownOnce = true;
  const QRect screen = ScreenOf(this)->geometry();
  move(screen.center() - rect().center());
  FitHeight();
}

void QtErrorDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // A new width wraps the messages differently, so the old row heights would cut texts off or
  // leave gaps.
  MeasureRows();
}

// Ctrl+C is the window's shortcut: it copies the rows and the extended
// information wherever the focus is, a page's text included (whose own copy of
// its selection it takes the place of).
void QtErrorDialog::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    FPresenter.CopyClicked();
    return;
  }
  // Other keys keep QDialog's handling: Enter presses the default button, and Escape reaches
  // reject.
  QDialog::keyPressEvent(event);
}

bool QtErrorDialog::eventFilter(QObject* watched, QEvent* event) {
  const bool pageText = watched == FAltMsg || watched == FResponse;
  if (pageText &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    // The cast relies on the type test above: both event types are delivered as QKeyEvent.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy)) {
      // The override is accepted so that the key arrives as a key press, which copies.
      event->accept();
      if (event->type() == QEvent::KeyPress) FPresenter.CopyClicked();
      // Stops the event here, so the text edit does not put its own selection on the clipboard as
      // well.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Escape and the close box: the cancel button's answer.
void QtErrorDialog::reject() { done(mrCancel); }

QtErrorDialogView::QtErrorDialogView(QtToolkit& toolkit, IErrorDialogPresenter& presenter)
    : FToolkit(toolkit), FDialog(new QtErrorDialog(presenter)) {}

// The dialog has no Qt parent that would delete it, so the view does.
QtErrorDialogView::~QtErrorDialogView() { delete FDialog; }

void QtErrorDialogView::Refresh() { FDialog->Refresh(); }

int QtErrorDialogView::ShowModal() { return FToolkit.RunModal(*FDialog); }
