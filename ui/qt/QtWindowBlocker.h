#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <map>
#include <vector>

// The blocking of the other windows by a status window that is modal
// without a loop of its own. A blocked window keeps painting and keeps its
// keyboard, but the user's mouse does not reach it: a click on it neither
// activates it nor acts, the active window flashes and the system beep sounds. Blocks are
// counted per window, so a window blocked by two status windows is free
// again only when both have let go; a window destroyed while blocked is
// skipped.
//
// Owned by the Qt toolkit; filters the events of the whole application
// while it lives. Main thread only.
class QtWindowBlocker : public QObject {
 public:
  QtWindowBlocker();
  ~QtWindowBlocker() override;

  // Blocks every visible top-level window but `blocker`. A second call for
  // the same blocker before Release does nothing.
  void Block(QWidget* blocker);
  // Lets go of the windows `blocker` blocked; nothing without a Block.
  void Release(QWidget* blocker);

  // How many blockers hold the window now.
  static int BlockCount(const QWidget* window);
  // How many clicks on blocked windows were refused so far.
  int RefusedClicks() const { return FRefusedClicks; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Refuse();

  std::map<QWidget*, std::vector<QPointer<QWidget>>> FBlocked;
  int FRefusedClicks = 0;
};
