/*
 * Checks how a message box's flags word is turned into buttons, a default button, a safe answer
 * and an icon, and how ShowMessageBox uses them. The flag tests call the mapping functions
 * directly and need no toolkit. The others go through the scripted toolkit, which records each box
 * and answers from a queue, then from a set default, then with the safe answer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/ScriptedFixture.h"
#include "ui/Application.h"
#include "ui/MessageBox.h"

namespace {

using MessageBoxTest = ScriptedFixture;
using Kind = ScriptedEvent::Kind;

TEST(MessageBoxFlagsTest, ButtonsDefaultAndSafeAnswer) {
  // The safe answer is the one taken when nobody chooses, and it does not follow the default
  // button: MB_YESNO defaults to IDYES but is safely answered IDNO. A default position beyond the
  // row falls back to the first button, as MB_DEFBUTTON4 does with two buttons, and the value 0xF
  // gives a lone OK.
  struct Case {
    unsigned flags;
    std::vector<int> buttons;
    int defaultButton;
    int safe;
  } cases[] = {
      {MB_OK | MB_ICONERROR, {IDOK}, IDOK, IDOK},
      {MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {IDABORT, IDRETRY, IDIGNORE}, IDRETRY, IDABORT},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDYES, IDNO},
      {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO, IDNO},
      {MB_YESNO | MB_DEFBUTTON4, {IDYES, IDNO}, IDYES, IDNO},
      {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL},
      {MB_CANCELTRYCONTINUE, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, IDCANCEL, IDCANCEL},
      {0xF, {IDOK}, IDOK, IDOK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageBoxButtons(c.flags), c.buttons) << std::hex << c.flags;
    EXPECT_EQ(DefaultMessageBoxButton(c.flags), c.defaultButton) << std::hex << c.flags;
    EXPECT_EQ(SafeMessageBoxAnswer(c.flags), c.safe) << std::hex << c.flags;
  }
}

// The icon is picked out of the flags whatever button or default bits are combined with it.
TEST(MessageBoxFlagsTest, Icons) {
  EXPECT_EQ(MessageBoxIcon(MB_OK), TMessageBoxIcon::None);
  EXPECT_EQ(MessageBoxIcon(MB_ICONERROR), TMessageBoxIcon::Error);
  EXPECT_EQ(MessageBoxIcon(MB_YESNO | MB_ICONQUESTION), TMessageBoxIcon::Question);
  EXPECT_EQ(MessageBoxIcon(MB_ICONWARNING | MB_DEFBUTTON2), TMessageBoxIcon::Warning);
  EXPECT_EQ(MessageBoxIcon(MB_ICONINFORMATION), TMessageBoxIcon::Information);
}

TEST_F(MessageBoxTest, CaptionIsTheApplicationTitleAndTheAnswerIsReturned) {
  const std::string savedTitle = Application().Title();
  Application().SetTitle("Обновление клиентской части");
  toolkit->QueueAnswer(IDYES);

  const int answer = ShowMessageBox("Не удалось подключиться к серверу приложения.\r\rтайм-аут",
                                    MB_YESNO | MB_ICONERROR);
  // The title belongs to the shared Application(), so it is put back before the checks.
  Application().SetTitle(savedTitle);

  EXPECT_EQ(answer, IDYES);
  const auto boxes = toolkit->Events(Kind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Обновление клиентской части");
  EXPECT_EQ(boxes[0].text, "Не удалось подключиться к серверу приложения.\r\rтайм-аут");
  EXPECT_EQ(boxes[0].value, static_cast<int>(MB_YESNO | MB_ICONERROR));
  EXPECT_EQ(boxes[0].answer, IDYES);
}

// The queued IDRETRY serves "a" only; "b" and "c" get their safe answers. The default IDYES then
// answers "d", and clearing it with nullopt brings back the safe IDCANCEL for "e".
TEST_F(MessageBoxTest, EmptyQueueGivesTheSafeAnswerOrTheDefaultTheTestSet) {
  toolkit->QueueAnswer(IDRETRY);
  EXPECT_EQ(ShowMessageBox("a", MB_RETRYCANCEL), IDRETRY);
  EXPECT_EQ(ShowMessageBox("b", MB_YESNO), IDNO);
  EXPECT_EQ(ShowMessageBox("c", MB_OK | MB_ICONINFORMATION), IDOK);
  toolkit->SetDefaultAnswer(IDYES);
  EXPECT_EQ(ShowMessageBox("d", MB_YESNOCANCEL), IDYES);
  toolkit->SetDefaultAnswer(std::nullopt);
  EXPECT_EQ(ShowMessageBox("e", MB_YESNOCANCEL), IDCANCEL);
  EXPECT_EQ(toolkit->Events(Kind::MessageBox).size(), 5u);
}

}  // namespace
