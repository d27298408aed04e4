/*
 * Runs the application's dialogs and its status window on a TerminalToolkit whose input and output
 * are streams in memory. Use installs the toolkit; the dialogs then find it by themselves, take
 * their answer from the input if it counts as a terminal, and write to `errors`, which the tests
 * read back. The application title and the "developer" variable affect what is written, so the
 * fixture fixes both before a test and restores the saved values after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "jobs/NError.h"
#include "platform/Errors.h"
#include "ui/Application.h"
#include "ui/Msg_Dlg.h"
#include "ui/NErrorDlg_Form.h"
#include "ui/NLib.Dlgs.h"
#include "ui/Status_Form.h"
#include "ui/terminal/TerminalToolkit.h"

namespace {

// An input that counts every attempt to read it; it holds a ready answer,
// so a read would succeed and be seen.
class WatchedInput : public std::streambuf {
 public:
  int reads = 0;

 protected:
  // Hands out the two bytes "1\n" and starts over when they are used up, so this input has no end.
  // `reads` counts refills, not characters; 0 means that nobody even tried to read.
  int_type underflow() override {
    ++reads;
    static char answer[] = "1\n";
    setg(answer, answer, answer + 2);
    return traits_type::to_int_type(answer[0]);
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class TerminalDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedTitle = Application().Title();
    Application().SetTitle("Обновление клиентской части");
    if (const char* developer = getenv("developer")) FSavedDeveloper = developer;
    // With the variable set, the server error dialog prints the server's answer too, which would
    // upset the exact comparisons of lines.
    unsetenv("developer");
  }
  void TearDown() override {
    // The toolkit holds pointers to `errors` and to the test's input, so it is uninstalled before
    // the fixture goes.
    SetToolkit(nullptr);
    Application().SetTitle(FSavedTitle);
    if (FSavedDeveloper) setenv("developer", FSavedDeveloper->c_str(), 1);
  }

  void Use(std::istream& input, bool inputIsTerminal) {
    SetToolkit(std::make_shared<TerminalToolkit>(
        TerminalStreams{&input, inputIsTerminal, &errors, false}));
  }

  std::ostringstream errors;

 private:
  std::string FSavedTitle;
  std::optional<std::string> FSavedDeveloper;
};

TEST_F(TerminalDialogTest, WithoutTerminalQuestionsTakeTheSafeAnswerWithoutReading) {
  WatchedInput watched;
  std::istream input(&watched);
  Use(input, /*inputIsTerminal=*/false);

  EXPECT_FALSE(TDlg::Confirm("Попробовать восстановить?"));
  // With `true` as the second argument a refusal is thrown as EAbort instead of being returned as
  // false.
  EXPECT_THROW(TDlg::Confirm("Продолжить?", true), EAbort);
  EXPECT_EQ(TDlg::YesNoCancel("Сохранить?"), mrCancel);
  EXPECT_EQ(TMsgDlg::ShowConfirmation(nullptr, "Заменить?", {mbYes, mbYesToAll}), mrCancel);
  EXPECT_EQ(TMsgDlg::ShowConfirmation(nullptr, "Повторить?", {mbRetry, mbAbort}), mrAbort);
  EXPECT_EQ(watched.reads, 0);
}

TEST_F(TerminalDialogTest, DialogIsWrittenWithCaptionTypeTextDetailsAndAnswer) {
  std::istringstream input;
  Use(input, false);
  // The null caption is replaced by the application title, the text gains a full stop, and "\r\n"
  // in the details ends one line, not two.
  TMsgDlg::ShowDlg(mtWarning, nullptr, "Файлы заняты", "a.dll\r\nb.dll", {mbYes, mbNo});
  EXPECT_EQ(
      Lines(errors.str()),
      (std::vector<std::string>{"Обновление клиентской части [Предупреждение]", "Файлы заняты.",
                                "Подробно:", "a.dll", "b.dll", "Ответ: Нет"}));
}

TEST_F(TerminalDialogTest, SingleButtonIsPressedWithoutAsking) {
  WatchedInput watched;
  std::istream input(&watched);
  Use(input, /*inputIsTerminal=*/true);
  TDlg::Info("Обновление завершено");
  EXPECT_EQ(TMsgDlg::ShowInformation(nullptr, "Подсказка", "h"), mrOk);
  EXPECT_EQ(watched.reads, 0);
  EXPECT_EQ(Lines(errors.str()).front(), "Информация [Информация]");
}

TEST_F(TerminalDialogTest, TerminalInputAnswersTheDialog) {
  // Typed numbers count the buttons in the order shown, which can differ from that of the set. In
  // the last case 7 is out of range and asked again, then 2 picks the second button, retry.
  struct Case {
    const char* typed;
    TMsgDlgButtons set;
    int answer;
  } cases[] = {
      {"3\n", {mbYes, mbNo, mbYesToAll}, mrYesToAll},
      {"\n", {mbYes, mbNo, mbYesToAll}, mrYes},  // the default button
      {"2\n", {mbYes, mbNo}, mrCancel},          // "Нет" of the dialog gives 2
      {"", {mbYes, mbNo}, mrCancel},             // the input ends
      {"7\n2\n", {mbRetry, mbAbort}, mrRetry},   // "Отмена" comes first
  };
  for (const Case& c : cases) {
    std::istringstream input(c.typed);
    Use(input, /*inputIsTerminal=*/true);
    EXPECT_EQ(TMsgDlg::ShowConfirmation(nullptr, "Вопрос?", c.set), c.answer) << c.typed;
  }
  std::istringstream input("1\n");
  Use(input, true);
  EXPECT_TRUE(TDlg::Confirm("Продолжить?"));
  // `errors` still holds the dialogs of the cases above, so the prompt is searched for rather than
  // compared as a whole.
  EXPECT_NE(errors.str().find("1 - Да, 2 - Нет [Да]: "), std::string::npos) << errors.str();
}

TEST_F(TerminalDialogTest, ServerErrorDialogWithoutTerminalRefusesToIgnore) {
  std::istringstream input;
  Use(input, false);
  ENError error("Счёт закрыт", "проводка 12");
  error.SetResponseData("<ERROR><MESSAGE><![CDATA[Счёт закрыт]]></MESSAGE></ERROR>");
  // The message stands in both the error and the response but is listed once; the second
  // constructor argument becomes the details.
  EXPECT_EQ(TNErrorDlg::ShowDlg(error, true), mrCancel);
  EXPECT_EQ(Lines(errors.str()),
            (std::vector<std::string>{"Обновление клиентской части [Вопрос]",
                                      "Ошибки при выполнении операции. Игнорировать?",
                                      "- Счёт закрыт", "Подробно:", "проводка 12", "Ответ: Нет"}));
}

TEST_F(TerminalDialogTest, ServerErrorDialogShowsTheAnswerToADeveloper) {
  setenv("developer", "1", 1);
  std::istringstream input("2\n");
  Use(input, true);
  ENError error("Нет прав", "");
  error.SetResponseData("<ERROR code=\"3\"/>");
  // With this parameter added, the question offers "Да для всех" as button 2, which the typed "2"
  // picks.
  error.AddIgnoreParam("3", "");
  EXPECT_EQ(TNErrorDlg::ShowDlg(error, true), mrYesToAll);
  const std::string out = errors.str();
  EXPECT_NE(out.find("Ответ сервера:\n<ERROR code=\"3\"/>\n"), std::string::npos) << out;
  EXPECT_NE(out.find("1 - Да, 2 - Да для всех, 3 - Нет [Да]: "), std::string::npos) << out;
}

TEST_F(TerminalDialogTest, ErrorThatCannotBeIgnoredIsOnlyReported) {
  WatchedInput watched;
  std::istream input(&watched);
  Use(input, true);
  ENError error("Файл не найден", "");
  EXPECT_EQ(TNErrorDlg::ShowDlg(error, false), mrCancel);
  EXPECT_EQ(watched.reads, 0);
  EXPECT_EQ(Lines(errors.str()).front(), "Обновление клиентской части [Ошибка]");
}

TEST_F(TerminalDialogTest, StatusWindowIsOneLineThatFollowsTheReports) {
  std::istringstream input;
  Use(input, false);
  {
    // A line is written when the window is shown or its info changes; a repeated info, the mode,
    // the maximum and the position write none. That is why the last line says 0/4: position 1 came
    // after it. Counts are left out while progress mode is off.
    TStatusForm form;
    form.SetCaptionLine("Загрузка");
    form.Show();
    form.SetProgressMode(false);
    form.SetInfo("Ожидание ответа сервера");
    form.SetInfo("Ожидание ответа сервера");
    form.SetProgressMode(true);
    form.SetMax(4);
    form.SetInfo("Файл 1 из 4");
    form.SetPosition(1);
    form.Hide();
    form.SetInfo("не видно");
  }
  EXPECT_EQ(Lines(errors.str()),
            (std::vector<std::string>{"Загрузка:  (0/100)", "Загрузка: Ожидание ответа сервера",
                                      "Загрузка: Файл 1 из 4 (0/4)"}));
}

TEST_F(TerminalDialogTest, ClipboardTextIsWrittenOut) {
  std::istringstream input;
  auto toolkit = std::make_shared<TerminalToolkit>(TerminalStreams{&input, false, &errors, false});
  // A lone "\r" ends a line as well, so two in a row leave an empty line between the texts.
  toolkit->SetClipboardText("первая\r\rвторая");
  EXPECT_EQ(Lines(errors.str()),
            (std::vector<std::string>{"Скопировано в буфер обмена:", "первая", "", "вторая"}));
}

}  // namespace
