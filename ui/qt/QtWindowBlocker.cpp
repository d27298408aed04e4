/*
 * Keeps the mouse and the close box from windows that lie behind a blocking one. Block records the
 * windows visible at that moment and raises a count on each; Release lowers the counts again. The
 * application-wide event filter looks up the count of the window an event belongs to and swallows
 * the event if it is not 0.
 */
#include "ui/qt/QtWindowBlocker.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>

namespace {

// The block count lives on the window itself, so it goes with the window.
constexpr const char* kBlockCount = "ksBlockCount";

// The mouse alone: a blocked window keeps its keyboard.
bool IsMouseInput(const QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      return true;
    case QEvent::ContextMenu:
      // A context menu asked for from the keyboard passes.
      return static_cast<const QContextMenuEvent&>(event).reason() == QContextMenuEvent::Mouse;
    default:
      return false;
  }
}

}  // namespace

QtWindowBlocker::QtWindowBlocker() { qApp->installEventFilter(this); }

QtWindowBlocker::~QtWindowBlocker() {
  // qApp is null once the application object is gone.
  if (qApp) qApp->removeEventFilter(this);
  while (!FBlocked.empty()) Release(FBlocked.begin()->first);
}

void QtWindowBlocker::Block(QWidget* blocker) {
  // A repeated Block by the same blocker must not count twice, since one Release undoes it.
  if (FBlocked.count(blocker)) return;
  std::vector<QPointer<QWidget>>& list = FBlocked[blocker];
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window == blocker || !window->isVisible()) continue;
    list.emplace_back(window);
    window->setProperty(kBlockCount, BlockCount(window) + 1);
  }
}

void QtWindowBlocker::Release(QWidget* blocker) {
  auto found = FBlocked.find(blocker);
  if (found == FBlocked.end()) return;
  for (const QPointer<QWidget>& window : found->second) {
    if (!window) continue;  // destroyed while blocked
    int count = BlockCount(window);
    // With two blockers the count goes 2, 1, and then the property is removed; an invalid QVariant
    // does that.
    window->setProperty(kBlockCount, count > 1 ? QVariant(count - 1) : QVariant());
  }
  FBlocked.erase(found);
}

int QtWindowBlocker::BlockCount(const QWidget* window) {
  return window->property(kBlockCount).toInt();
}

bool QtWindowBlocker::eventFilter(QObject* watched, QEvent* event) {
  if (FBlocked.empty() || !watched->isWidgetType()) return false;
  const bool input = IsMouseInput(*event);
  // Spontaneous events come from the window system, so a close() made by the program still works.
  const bool closeBox = event->type() == QEvent::Close && event->spontaneous();
  if (!input && !closeBox) return false;
  QWidget* window = static_cast<QWidget*>(watched)->window();
  if (BlockCount(window) == 0) return false;
  // Releases and wheel turns are dropped silently, so a single click beeps once.
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
    Refuse();
  }
  event->ignore();
  return true;
}

void QtWindowBlocker::Refuse() {
  ++FRefusedClicks;
  QWidget* active = QApplication::activeWindow();
  if (active && BlockCount(active) == 0) {
    // Four flashes of 75 ms on and off.
    QApplication::alert(active, 4 * 2 * 75);
    active->activateWindow();
  }
  QApplication::beep();
}
