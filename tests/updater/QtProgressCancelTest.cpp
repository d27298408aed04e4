// The progress window's "Отмена" pressed with the mouse during a real share
// update, in the Qt window: the update is rolled back as for Ctrl-C.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "engine/UpdateFromShare.h"
#include "engine/UpdaterTransaction.h"
#include "platform/Errors.h"
#include "platform/InterruptSignal.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/ui/qt/QtTestSupport.h"
#include "ui/Application.h"
#include "ui/Progress.h"
#include "ui/qt/QtProgressWindow.h"

namespace {

const char* const kDescription =
    "<RESOURCELIST CAPTION=\"test\"><RESOURCE>"
    "<RESOURCE NAME=\"CLIENT\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"*.DLL\"/></ITEM></RESOURCE>"
    "</RESOURCE></RESOURCELIST>";

class QtProgressCancelTest : public etest::EngineFolderTest {
 protected:
  void SetUp() override {
    EngineFolderTest::SetUp();
    SetToolkit(qt_test::Toolkit());
    Application().Initialize();
    SetShowProgress(true);
  }
  void TearDown() override {
    SetShowProgress(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EngineFolderTest::TearDown();
  }
};

TEST_F(QtProgressCancelTest, TheCancelButtonRollsTheUpdateBack) {
  Make("share/vuruzure.dll", "library");
  Make("prog/vuruzure.dll", "library");
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "file" + std::to_string(i) + ".dll";
    Make("share/" + name, "new " + name, etest::PlusMilliseconds(etest::BaseTime(), 60000));
    Make("prog/" + name, "old " + name);
    names.push_back(name);
  }
  // The click comes from the window's events, which the update lets run
  // between its files.
  bool clicked = false;
  Application().Post([&clicked] {
    auto* window = qt_test::FindWindow<QtProgressWindow>();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->CancelButton()->isVisible());
    QTest::mouseClick(window->CancelButton(), Qt::LeftButton);
    clicked = true;
  });
  platform::InterruptScope interrupts;
  auto engine = std::make_shared<TUpdateFromShare>(At("share"), false, At("prog"), kDescription);
  EXPECT_THROW(engine->UpdateFiles({"CLIENT"}), EAbort);
  EXPECT_TRUE(clicked);

  std::vector<std::string> expected = names;
  expected.push_back("vuruzure.dll");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesIn("prog"), expected);
  for (const std::string& name : names) EXPECT_EQ(Read("prog/" + name), "old " + name);
  EXPECT_NE(LogText().find("Update cancelled: by the user"), std::string::npos) << LogText();
  EXPECT_EQ(qt_test::FindWindow<QtProgressWindow>(), nullptr);
}

}  // namespace
