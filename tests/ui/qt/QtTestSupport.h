#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>

#include "ui/Application.h"
#include "ui/Toolkit.h"
#include "ui/qt/QtToolkit.h"

namespace qt_test {

// The Qt toolkit of the test program, on the offscreen platform: one per
// process, as Qt allows one application object. It stays to the very end of
// the process (still reachable), so that Qt's application object is never
// destroyed after Qt's own static objects.
inline std::shared_ptr<QtToolkit> Toolkit() {
  static int argc = 1;
  static char name[] = "ui_qt_tests";
  static char* argv[] = {name, nullptr};
  static auto* toolkit = [] {
    // A test program started by another test may be given a platform of
    // its own (an offscreen screen of another density).
    const char* platform = getenv("KS_TEST_QPA_PLATFORM");
    setenv("QT_QPA_PLATFORM", platform ? platform : "offscreen", 1);
    return new std::shared_ptr<QtToolkit>(std::make_shared<QtToolkit>(argc, argv));
  }();
  return *toolkit;
}

// The visible top-level window of that type, or null.
template <class T>
T* FindWindow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* found = dynamic_cast<T*>(window); found && found->isVisible()) return found;
  }
  return nullptr;
}

template <class T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// A test with the Qt toolkit installed and the application title set.
class QtToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetToolkit(Toolkit());
    Application().Initialize();
    Application().SetTitle("Обновление клиентской части");
  }
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetToolkit(nullptr);
  }

  // Runs `action` from inside the next modal loop (a dialog's exec or a
  // status window's modal show), through the application's queue.
  static void Inside(std::function<void()> action) { Application().Post(std::move(action)); }
};

inline QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace qt_test
