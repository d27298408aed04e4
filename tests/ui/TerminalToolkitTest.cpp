/*
 * Drives the terminal toolkit through plain string streams and compares the text it writes, and
 * the answers it gives, with exact expectations. Message boxes are asked directly on the toolkit,
 * while progress is reached through a form, which draws with whatever toolkit is current, so
 * SetToolkit has to come before the form is made. Output gathers in one error stream per test, and
 * loops over cases empty it before each round. Width, foreground state and time are passed in as
 * callables, which lets a test change them between two drawings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "ui/MessageBox.h"
#include "ui/Prog_Form.h"
#include "ui/terminal/TerminalToolkit.h"

namespace {

// An input that counts every attempt to read it; it holds a ready answer,
// so a read would succeed and be seen.
class WatchedInput : public std::streambuf {
 public:
  // Counts refills of the buffer, not characters. The buffer starts out empty, so the first
  // character asked for already shows up here.
  int reads = 0;

 protected:
  // Hands out the same two characters at each refill, so this input never ends. Code that reads
  // when it should not gets a valid "1" and goes on, and the test fails on the count instead of
  // hanging.
  int_type underflow() override {
    ++reads;
    static char answer[] = "1\n";
    setg(answer, answer, answer + 2);
    return traits_type::to_int_type(answer[0]);
  }
};

// Splits at '\n' only. A final newline adds no empty line, an empty text gives no lines, and a
// '\r' stays inside its line, so a progress line redrawn many times still counts as one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Counts the characters of UTF-8 text by skipping continuation bytes, those of the form 10xxxxxx.
// "Да" is four bytes but gives 2. Widths have to be compared this way, since byte lengths would
// nearly double for Cyrillic text.
size_t CodePoints(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Starts and ends each test with no toolkit set, so that none carries over from one test to the
// next.
class TerminalToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override { SetToolkit(nullptr); }
  void TearDown() override { SetToolkit(nullptr); }

  // The toolkit gets the addresses of the input and of the fixture's error stream, so the input
  // has to outlive its use. Tests that need a set width or foreground state build TerminalStreams
  // themselves.
  std::shared_ptr<TerminalToolkit> Make(std::istream& input, bool inputIsTerminal,
                                        bool errorsAreTerminal) {
    return std::make_shared<TerminalToolkit>(
        TerminalStreams{&input, inputIsTerminal, &errors, errorsAreTerminal});
  }

  std::ostringstream errors;
};

// The answer taken is the refusing one, not the default button: OK/Cancel with the first button as
// default still gives IDCANCEL. A box with only OK has nothing to refuse and gives IDOK.
TEST_F(TerminalToolkitTest, WithoutTerminalQuestionsTakeTheSafeAnswerWithoutReading) {
  struct Case {
    unsigned flags;
    int answer;
  } cases[] = {
      {MB_YESNO | MB_ICONQUESTION, IDNO},      {MB_YESNOCANCEL, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON1, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT},
      {MB_OK | MB_ICONINFORMATION, IDOK},
  };
  for (const Case& c : cases) {
    WatchedInput watched;
    std::istream input(&watched);
    auto toolkit = Make(input, /*inputIsTerminal=*/false, false);
    EXPECT_EQ(toolkit->ShowMessageBox("Продолжить?", "Обновление", c.flags), c.answer);
    // The answer alone would not prove that nothing was read, so the count is checked too. The
    // flags are printed in hex to tell which case failed.
    EXPECT_EQ(watched.reads, 0) << std::hex << c.flags;
  }
}

// Each '\r' is a line break of its own, so two in a row leave an empty line between the texts. The
// icon becomes a word in brackets after the caption, and the exact list also shows that a plain
// message gets no line about an answer.
TEST_F(TerminalToolkitTest, MessageBoxIsWrittenWithCaptionIconAndLines) {
  std::istringstream input;
  auto toolkit = Make(input, false, false);
  toolkit->ShowMessageBox("Не удалось подключиться к серверу приложения.\r\rтайм-аут",
                          "Обновление клиентской части", MB_OK | MB_ICONERROR);
  EXPECT_EQ(
      Lines(errors.str()),
      (std::vector<std::string>{"Обновление клиентской части [Ошибка]",
                                "Не удалось подключиться к серверу приложения.", "", "тайм-аут"}));
}

TEST_F(TerminalToolkitTest, QuestionWithoutTerminalNamesTheAnswerTaken) {
  // The waiting "1" would mean Yes if it were read, so IDNO shows that it was ignored.
  std::istringstream input("1\n");
  auto toolkit = Make(input, false, false);
  EXPECT_EQ(toolkit->ShowMessageBox("Повторить?", "Обновление", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(Lines(errors.str()).back(), "Ответ: Нет");
}

// Buttons are numbered from 1 in their order, and blanks around the number are dropped. An empty
// line takes the default button, while the end of the input takes the refusing answer: for Yes/No,
// "\n" gives IDYES but "" gives IDNO. With Retry/Cancel, "да", 9 and 0 name no button and the
// question is put again until 2 gives IDCANCEL.
TEST_F(TerminalToolkitTest, TerminalInputAnswersTheQuestion) {
  struct Case {
    const char* typed;
    unsigned flags;
    int answer;
  } cases[] = {
      {"1\n", MB_YESNO, IDYES},
      {" 2 \n", MB_YESNO, IDNO},
      {"\n", MB_YESNO, IDYES},
      {"\n", MB_YESNO | MB_DEFBUTTON2, IDNO},
      {"3\n", MB_YESNOCANCEL, IDCANCEL},
      {"да\n9\n0\n2\n", MB_RETRYCANCEL, IDCANCEL},
      {"", MB_YESNO, IDNO},               // the input ends at once
      {"x\n", MB_YESNOCANCEL, IDCANCEL},  // the input ends after a wrong answer
  };
  for (const Case& c : cases) {
    std::istringstream input(c.typed);
    auto toolkit = Make(input, /*inputIsTerminal=*/true, true);
    EXPECT_EQ(toolkit->ShowMessageBox("Вопрос", "Обновление", c.flags), c.answer)
        << "typed: " << c.typed;
  }
}

// The brackets hold the caption of the button that an empty line would choose. The second button
// is the default here, hence "Нет".
TEST_F(TerminalToolkitTest, PromptListsTheButtonsAndTheDefault) {
  std::istringstream input("\n");
  auto toolkit = Make(input, true, true);
  toolkit->ShowMessageBox("Игнорировать?", "Обновление", MB_YESNOCANCEL | MB_DEFBUTTON2);
  EXPECT_NE(errors.str().find("1 - Да, 2 - Нет, 3 - Отмена [Нет]: "), std::string::npos)
      << errors.str();
}

// A box with a single button leaves nothing to choose, so it must not hold up the program, even
// with a terminal at both ends.
TEST_F(TerminalToolkitTest, PlainMessageIsNotAnsweredFromTheTerminal) {
  WatchedInput watched;
  std::istream input(&watched);
  auto toolkit = Make(input, /*inputIsTerminal=*/true, true);
  EXPECT_EQ(toolkit->ShowMessageBox("Готово", "Обновление", MB_OK | MB_ICONINFORMATION), IDOK);
  EXPECT_EQ(watched.reads, 0);
}

TEST_F(TerminalToolkitTest, InputFromDevNullNeverBlocks) {
  std::ifstream devNull("/dev/null");
  // A stream that failed to open would also look like an ended input and let the test pass without
  // touching the device.
  ASSERT_TRUE(devNull.is_open());
  // Even an input taken for a terminal only ends, and the safe answer holds.
  auto toolkit = Make(devNull, /*inputIsTerminal=*/true, false);
  EXPECT_EQ(toolkit->ShowMessageBox("Удалить файл?", "Обновление", MB_YESNO), IDNO);
}

// SetStatus moves the position on by one even when the text stays the same, but a line is written
// only when the text changes. Five repeats bring it to 5 unseen, a.dll is written at 6, its repeat
// makes 7, and b.dll is written at 8. SetStatusText moves nothing, so the first line says 0.
TEST_F(TerminalToolkitTest, ProgressToALogWritesOneLinePerStatusChange) {
  std::istringstream input;
  SetToolkit(Make(input, false, /*errorsAreTerminal=*/false));
  {
    TProgForm form;
    form.SetCaption("Обновление файлов программы");
    form.SetStatusText("Ожидание завершения клиента");
    form.Show();
    for (int i = 0; i < 5; ++i) form.SetStatus("Ожидание завершения клиента");
    form.SetStatus("Копируется файл: a.dll");
    form.SetStatus("Копируется файл: a.dll");
    form.SetStatus("Удаляется файл: b.dll");
  }
  EXPECT_EQ(errors.str().find('\r'), std::string::npos);
  EXPECT_EQ(
      Lines(errors.str()),
      (std::vector<std::string>{"Обновление файлов программы: Ожидание завершения клиента (0/100)",
                                "Обновление файлов программы: Копируется файл: a.dll (6/100)",
                                "Обновление файлов программы: Удаляется файл: b.dll (8/100)"}));
}

// Without Show, a form must leave no trace in either mode, neither when its status changes nor in
// the log's line format.
TEST_F(TerminalToolkitTest, HiddenProgressWritesNothing) {
  std::istringstream input;
  for (bool terminal : {false, true}) {
    errors.str("");
    SetToolkit(Make(input, false, terminal));
    TProgForm form;
    form.SetStatus("a");
    form.SetStatus("b");
    EXPECT_EQ(errors.str(), "") << terminal;
  }
}

// The bar has 20 cells: one step of four fills 5 and shows 25%, two steps fill 10 and show 50%.
// Each drawing starts with '\r', so all of them together form one line.
TEST_F(TerminalToolkitTest, ProgressOnATerminalIsRedrawnInPlace) {
  std::istringstream input;
  auto toolkit = Make(input, false, /*errorsAreTerminal=*/true);
  SetToolkit(toolkit);
  {
    TProgForm form;
    form.SetCaption("Обновление");
    form.SetMax(4);
    form.SetStatusText("Процесс обновления..");
    form.Show();
    form.SetStatus("Копируется файл: a.dll");
    form.SetStatus("b");
    form.Close();
  }
  const std::string out = errors.str();
  EXPECT_EQ(Lines(out).size(), 1u) << out;
  EXPECT_EQ(out.back(), '\n');
  // The last drawing, after the last carriage return, blanks out the rest of
  // the longer line drawn before it and ends the line when the window closes.
  const std::string before = "Обновление [#####...............]  25% Копируется файл: a.dll";
  const std::string drawn = "Обновление [##########..........]  50% b";
  EXPECT_NE(out.find(before), std::string::npos) << out;
  // The status shrinks from 22 characters to 1, so 21 blanks must follow it. Without them the end
  // of the old file name would remain on the screen.
  EXPECT_EQ(out.substr(out.rfind('\r') + 1),
            drawn + std::string(CodePoints(before) - CodePoints(drawn), ' ') + "\n");
}

// The toolkit has to end the open progress line before it writes a message, or the caption would
// run on behind the bar. No width is given here, and the line then keeps to 79 characters.
TEST_F(TerminalToolkitTest, MessageDuringProgressStartsOnItsOwnLineAndLinesStayNarrow) {
  std::istringstream input;
  auto toolkit = Make(input, false, /*errorsAreTerminal=*/true);
  SetToolkit(toolkit);
  TProgForm form;
  form.SetCaption("Обновление файлов программы");
  form.Show();
  form.SetStatus("Копируется файл: " + std::string(200, 'x'));
  toolkit->ShowMessageBox("Ошибка копирования", "Обновление", MB_OK | MB_ICONERROR);

  const std::vector<std::string> lines = Lines(errors.str());
  // Stops the test here, because the checks below index into the list.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_LE(CodePoints(lines[0].substr(lines[0].rfind('\r') + 1)), 79u);
  EXPECT_EQ(lines[1], "Обновление [Ошибка]");
  EXPECT_EQ(lines[2], "Ошибка копирования");
}

// The figures follow from the numbers fed in: 216 of 480 MiB is 45%, 216 MiB in 9 s is 24 MiB/s,
// and the remaining 264 MiB take 11 s at that rate. The file's own share, 216 of 300 MiB, and the
// count of five units must not affect the percentage.
TEST_F(TerminalToolkitTest, WithTheWholeUpdateTheBarAndTheBytePercentStayAtEveryWidth) {
  const std::string name = "Modules\\Reports\\Big1.bpl";
  const std::string figures = "216,0 МБ из 480,0 МБ, 24,0 МБ/с, осталось 11 с";
  // The title goes first, then the file's own bytes, then the middle of the
  // status, then the status; the bar with the share of the bytes always
  // stays, the figures as long as they fit.
  struct Case {
    int columns;
    bool titleShown, detailShown, statusShown, figuresWhole;
  } cases[] = {{200, true, true, true, true},    {170, false, true, true, true},
               {130, false, false, true, true},  {100, false, false, true, true},
               {80, false, false, false, true},  {60, false, false, false, false},
               {40, false, false, false, false}, {20, false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    errors.str("");
    std::istringstream input;
    int columns = c.columns;
    auto toolkit = std::make_shared<TerminalToolkit>(TerminalStreams{
        &input, false, &errors, true, [&columns] { return columns; }, [] { return true; }});
    SetToolkit(toolkit);
    {
      TProgForm::TClock::time_point now{};
      // The form reads the time through this callable, so moving "now" forward replaces real
      // waiting and keeps the rate exact.
      TProgForm form([&now] { return now; });
      form.SetCaption("Обновление файлов программы");
      form.SetMax(5);
      form.SetTotalBytes(uint64_t{480} << 20);
      form.Show();
      form.BeginUnit("Копируется файл: " + name);
      now += std::chrono::seconds(9);
      form.SetUnitBytes("Big1.bpl", uint64_t{216} << 20, uint64_t{300} << 20);
      const std::string out = errors.str();
      const std::string drawn = out.substr(out.rfind('\r') + 1);
      // One column is kept free. At 20 columns only 19 characters remain, too few for a bar of 20
      // cells, so the bar itself has to get shorter.
      EXPECT_LE(CodePoints(drawn), static_cast<size_t>(c.columns - 1)) << drawn;
      EXPECT_NE(drawn.find("]  45% "), std::string::npos) << drawn;
      EXPECT_EQ(drawn.find("Обновление файлов программы") != std::string::npos, c.titleShown)
          << drawn;
      EXPECT_EQ(drawn.find("216,0 МБ из 300,0 МБ") != std::string::npos, c.detailShown) << drawn;
      EXPECT_EQ(drawn.find("Копируется") != std::string::npos, c.statusShown) << drawn;
      EXPECT_EQ(drawn.find(figures) != std::string::npos, c.figuresWhole) << drawn;
      if (c.columns >= 40)
        EXPECT_NE(drawn.find("216,0 МБ из 480,0 МБ"), std::string::npos) << drawn;
    }
    // Drops the toolkit before "columns" and "input" go out of scope, since it refers to both.
    SetToolkit(nullptr);
  }
}

// The name has 171 characters, more than any width tried, so the line is always cut and must fill
// the limit exactly: 120 columns give 119. A width of 0 counts as unknown and gives 79, as for 80
// columns.
TEST_F(TerminalToolkitTest, TheProgressLineFollowsTheTerminalWidthAndKeepsTheNamesEnd) {
  const std::string name = "Modules\\" + std::string(150, 'n') + "\\LastPart.bpl";
  // Where the whole line does not fit, the window's title gives way first,
  // then the middle of the text; the bar stays while the text keeps a few
  // words beside it.
  struct Case {
    int columns;
    size_t limit;
    bool barShown;
  } cases[] = {{40, 39, false}, {120, 119, true}, {0, 79, true}, {70, 69, true}, {7, 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    errors.str("");
    std::istringstream input;
    int columns = c.columns;
    auto toolkit = std::make_shared<TerminalToolkit>(TerminalStreams{
        &input, false, &errors, true, [&columns] { return columns; }, [] { return true; }});
    SetToolkit(toolkit);
    {
      TProgForm form;
      form.SetCaption("Обновление файлов программы");
      form.SetMax(4);
      form.Show();
      form.SetStatus("Копируется файл: " + name);
      const std::string out = errors.str();
      const std::string drawn = out.substr(out.rfind('\r') + 1);
      EXPECT_EQ(CodePoints(drawn), c.limit) << drawn;
      // At 6 characters there is no room for the marks looked for below, so only the length is
      // checked.
      if (c.limit > 20) {
        EXPECT_EQ(drawn.substr(drawn.size() - 8), "Part.bpl") << drawn;
        EXPECT_NE(drawn.find("..."), std::string::npos) << drawn;
        EXPECT_EQ(drawn.find("Обновление"), std::string::npos) << drawn;
        // Searching backwards from position 0 can match only at the very start, so this tells what
        // the line begins with.
        EXPECT_EQ(drawn.rfind(c.barShown ? "[" : "Копируется файл: ", 0), 0u) << drawn;
        if (c.barShown) EXPECT_NE(drawn.find("% Копируется файл: "), std::string::npos) << drawn;
      }
      // A narrower window on the next line: nothing drawn wraps.
      columns = 30;
      // The callable holds "columns" by reference, so the new width takes effect at the next
      // drawing without any notice to the toolkit.
      form.SetStatus("Копируется файл: " + name);
      const std::string after = errors.str();
      EXPECT_LE(CodePoints(after.substr(after.rfind('\r') + 1)), 29u);
    }
    SetToolkit(nullptr);
  }
}

TEST_F(TerminalToolkitTest, OutOfTheForegroundNothingIsDrawnButMessagesAreWritten) {
  std::istringstream input;
  bool foreground = true;
  auto toolkit = std::make_shared<TerminalToolkit>(TerminalStreams{
      &input, false, &errors, true, [] { return 80; }, [&foreground] { return foreground; }});
  SetToolkit(toolkit);
  TProgForm form;
  form.SetCaption("Обновление файлов программы");
  form.Show();
  form.SetStatus("Копируется файл: a.dll");
  // Shows that drawing works in the foreground. Without this, the empty output expected later
  // would prove nothing.
  ASSERT_NE(errors.str().find("a.dll"), std::string::npos);

  foreground = false;
  errors.str("");
  form.SetStatus("Копируется файл: b.dll");
  // Closing would normally end the line with a newline, and in the background even that has to be
  // left out.
  form.Close();
  EXPECT_EQ(errors.str(), "");
  toolkit->ShowMessageBox("Ошибка копирования", "Обновление", MB_OK | MB_ICONERROR);
  EXPECT_NE(errors.str().find("Ошибка копирования"), std::string::npos) << errors.str();
}

// The bytes and rate of a long file ride on the terminal's line; the summary
// stays on a line of its own where the updater may still write.
TEST_F(TerminalToolkitTest, ALongFileShowsItsRateAndTheWorkEndsWithASummaryLine) {
  struct Case {
    const char* name;
    bool terminal;
    bool foreground;
    bool detailShown;
    bool summaryShown;
  } cases[] = {{"terminal", true, true, true, true},
               {"log", false, true, false, true},
               {"terminal of another process group", true, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.str("");
    std::istringstream input;
    const bool foreground = c.foreground;
    SetToolkit(std::make_shared<TerminalToolkit>(TerminalStreams{
        &input, false, &errors, c.terminal, [] { return 100; }, [=] { return foreground; }}));
    // Declared outside the block so that it outlives the form, whose clock reads it by reference.
    TProgForm::TClock::time_point now{};
    {
      TProgForm form([&now] { return now; });
      form.SetCaption("Обновление файлов программы");
      form.SetMax(1);
      form.SetStatusText("Копируется файл: big.bin");
      form.Show();
      now += std::chrono::seconds(2);
      form.SetUnitBytes("big.bin", 4 << 20, 8 << 20);
      form.SetStatus("Копируется файл: big.bin");
      form.Finish(1);
      form.Close();
    }
    const std::string out = errors.str();
    EXPECT_EQ(out.find("big.bin: 4,0 МБ из 8,0 МБ, 2,0 МБ/с") != std::string::npos, c.detailShown)
        << out;
    const std::vector<std::string> lines = Lines(out);
    const std::string summary = "Изменено файлов: 1, 4,0 МБ за 2,0 с";
    EXPECT_EQ(!lines.empty() && lines.back() == summary, c.summaryShown) << out;
    if (c.summaryShown) {
      // Splitting into lines hides whether the last one was ended, so the newline is checked on
      // the raw text.
      EXPECT_EQ(out.substr(out.size() - summary.size() - 1), summary + "\n");
    }
  }
  SetToolkit(nullptr);
}

}  // namespace
