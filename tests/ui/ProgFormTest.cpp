#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/InterruptSignal.h"
#include "tests/ui/ScriptedFixture.h"
#include "ui/Application.h"
#include "ui/DialogTypes.h"
#include "ui/Prog_Form.h"
#include "ui/Progress.h"

namespace {

using ProgFormTest = ScriptedFixture;
using Kind = ScriptedEvent::Kind;

// An event as a short line, for comparing whole sequences.
std::string Describe(const ScriptedEvent& e) {
  switch (e.kind) {
    case Kind::WindowCreated:
      return "created";
    case Kind::WindowDestroyed:
      return "destroyed";
    case Kind::Caption:
      return "caption " + e.text;
    case Kind::StatusText:
      return "status " + e.text;
    case Kind::Max:
      return "max " + std::to_string(e.value);
    case Kind::Position:
      return "position " + std::to_string(e.value);
    case Kind::Shown:
      return "shown";
    case Kind::Hidden:
      return "hidden";
    case Kind::Painted:
      return "painted";
    case Kind::MessageBox:
      return "message box " + e.text;
    case Kind::Cursor:
      return "cursor " + std::to_string(e.value);
    case Kind::Detail:
      return "detail " + e.text;
    case Kind::Summary:
      return "summary " + e.text;
    case Kind::Overall:
      return "overall " + e.text + " " + std::to_string(e.value) + "%";
    case Kind::CancelEnabled:
      return std::string("cancel ") + (e.value ? "on" : "off");
    case Kind::CaptionLine:
    case Kind::Info:
    case Kind::ProgressMode:
    case Kind::Buttons:
    case Kind::Modal:
    case Kind::Blocked:
    case Kind::Dialog:
    case Kind::ErrorDialog:
    case Kind::SettingsShown:
    case Kind::SettingsRefreshed:
    case Kind::Clipboard:
    case Kind::BroughtToFront:
      return "other window kind";
  }
  return "?";
}

std::vector<std::string> Describe(const std::vector<ScriptedEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& e : events) lines.push_back(Describe(e));
  return lines;
}

TEST_F(ProgFormTest, FreshWindowHasTheDesignedContent) {
  TProgForm form;
  EXPECT_EQ(form.Caption(), "Подготовка к запуску ORV2");
  EXPECT_EQ(form.StatusText(), "Очищение кешированных данных...");
  EXPECT_EQ(form.Max(), 100);
  EXPECT_EQ(form.Position(), 0);
  EXPECT_EQ(form.Step(), 1);
  EXPECT_FALSE(form.Visible());
  // Construction sends caption, status, maximum and position to the view in this order, but does
  // not show the window.
  EXPECT_EQ(Describe(toolkit->Events()),
            (std::vector<std::string>{"created", "caption Подготовка к запуску ORV2",
                                      "status Очищение кешированных данных...", "max 100",
                                      "position 0"}));
}

TEST_F(ProgFormTest, SetStatusStepsByOneAndStopsAtTheEnd) {
  struct Case {
    int calls;
    int position;
  } cases[] = {{1, 1}, {50, 50}, {100, 100}, {101, 100}, {150, 100}};
  // With the default maximum of 100 and step of 1, the position equals the number of calls up to
  // 100; call 101 leaves it at 100.
  for (const Case& c : cases) {
    TProgForm form;
    for (int i = 0; i < c.calls; ++i) form.SetStatus("Ожидание завершения клиента");
    EXPECT_EQ(form.Position(), c.position) << c.calls << " calls";
  }
}

TEST_F(ProgFormTest, SetStatusStepsThenShowsTheTextThenLetsMessagesRun) {
  TProgForm form;
  // Drops the five events of construction, so the comparison at the end sees just what SetStatus
  // did.
  toolkit->ClearEvents();
  bool postedRan = false;
  Application().Post([&] { postedRan = true; });
  const int before = toolkit->ProcessEventsCount();

  form.SetStatus("Копируется файл: a.dll");

  EXPECT_TRUE(postedRan);
  EXPECT_EQ(toolkit->ProcessEventsCount(), before + 1);
  EXPECT_EQ(form.StatusText(), "Копируется файл: a.dll");
  // The position moves before the text changes, and no "painted" event appears: SetStatus lets
  // messages run once and does not ask for a repaint itself.
  EXPECT_EQ(Describe(toolkit->Events()),
            (std::vector<std::string>{"position 1", "status Копируется файл: a.dll"}));
}

TEST_F(ProgFormTest, EngineRunShowsStepsAndRemovesTheWindow) {
  {
    TProgForm form;
    toolkit->ClearEvents();
    form.SetCaption("Обновление файлов программы");
    form.SetMax(2);
    form.SetStatusText("Процесс обновления..");
    form.Show();
    form.Repaint();
    form.SetStatus("Копируется файл: a.dll");
    form.SetStatus("Удаляется файл: b.dll");
    EXPECT_TRUE(form.Visible());
  }
  // The last two entries come from the destructor at the end of the inner scope: a window still
  // visible is hidden before it is destroyed, though nobody called Close.
  EXPECT_EQ(Describe(toolkit->Events()),
            (std::vector<std::string>{"caption Обновление файлов программы", "max 2",
                                      "status Процесс обновления..", "shown", "painted",
                                      "position 1", "status Копируется файл: a.dll", "position 2",
                                      "status Удаляется файл: b.dll", "hidden", "destroyed"}));
}

TEST_F(ProgFormTest, PositionStaysWithinTheRange) {
  struct Case {
    int max;
    int position;
    int expectedMax;
    int expectedPosition;
  } cases[] = {
      {10, 5, 10, 5}, {10, 11, 10, 10}, {10, -3, 10, 0}, {0, 5, 0, 0}, {-4, 1, 0, 0},
  };
  for (const Case& c : cases) {
    TProgForm form;
    form.SetMax(c.max);
    form.SetPosition(c.position);
    EXPECT_EQ(form.Max(), c.expectedMax) << c.max << "/" << c.position;
    EXPECT_EQ(form.Position(), c.expectedPosition) << c.max << "/" << c.position;
  }
}

TEST_F(ProgFormTest, LoweringTheMaximumPullsThePositionDown) {
  TProgForm form;
  form.SetPosition(80);
  // Lowering the maximum from 100 to 3 moves the position from 80 to 3 at once, without waiting
  // for the next step; the step after that has no room left.
  form.SetMax(3);
  EXPECT_EQ(form.Position(), 3);
  form.SetStatus("x");
  EXPECT_EQ(form.Position(), 3);
}

TEST_F(ProgFormTest, LargerStepAndNegativeStepStayInRange) {
  TProgForm form;
  // Three steps of 40 would reach 120 and stop at 100; a step of -150 would then reach -50 and
  // stops at 0.
  form.SetStep(40);
  form.StepIt();
  form.StepIt();
  form.StepIt();
  EXPECT_EQ(form.Position(), 100);
  form.SetStep(-150);
  form.StepIt();
  EXPECT_EQ(form.Position(), 0);
}

TEST_F(ProgFormTest, CloseHidesOnceAndTheWindowMayShowAgain) {
  {
    TProgForm form;
    toolkit->ClearEvents();
    form.Close();  // not shown: nothing to hide
    form.Show();
    form.Close();
    form.Close();
    EXPECT_FALSE(form.Visible());
    form.Show();
    form.Close();
  }
  // Hiding is recorded only on a change from shown to hidden, so the early Close and the repeated
  // one leave no trace. The window is already hidden when the scope ends, hence "destroyed"
  // without another "hidden".
  EXPECT_EQ(Describe(toolkit->Events()),
            (std::vector<std::string>{"shown", "hidden", "shown", "hidden", "destroyed"}));
}

TEST_F(ProgFormTest, EachWindowHasItsOwnNumber) {
  TProgForm first;
  TProgForm second;
  const auto created = toolkit->Events(Kind::WindowCreated);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_NE(created[0].window, created[1].window);
  second.Show();
  // The first window was never shown, so the one Shown event must carry the number of the second.
  EXPECT_EQ(toolkit->Events(Kind::Shown).at(0).window, created[1].window);
}

// A clock the test moves by hand.
struct ManualClock {
  TProgForm::TClock::time_point now{};
  void Advance(int ms) { now += std::chrono::milliseconds(ms); }
  TProgForm::TNow Reader() {
    return [this] { return now; };
  }
};

TEST_F(ProgFormTest, ALongFileShowsItsBytesAndRateAndTheEndLeavesASummary) {
  ManualClock clock;
  TProgForm form(clock.Reader());
  form.SetMax(3);
  form.Show();
  toolkit->ClearEvents();

  // A quick file shows no detail; its bytes still count. The status line
  // names each file once it is done.
  form.SetUnitBytes("small.dll", 512, 512);
  clock.Advance(200);
  form.SetStatus("Копируется файл: small.dll");
  // A file of 80 MiB: quiet for its first second, then its bytes and rate,
  // redrawn no more than ten times a second.
  form.SetUnitBytes("big.bin", 8 << 20, 80 << 20);
  clock.Advance(1000);
  form.SetUnitBytes("big.bin", 10 << 20, 80 << 20);
  clock.Advance(50);
  form.SetUnitBytes("big.bin", 11 << 20, 80 << 20);
  clock.Advance(950);
  form.SetUnitBytes("big.bin", 20 << 20, 80 << 20);
  clock.Advance(6000);
  form.SetUnitBytes("big.bin", 80 << 20, 80 << 20);
  form.SetStatus("Копируется файл: big.bin");
  // A size the server did not give, and a unit without a name.
  clock.Advance(2000);
  form.SetUnitBytes("", 3 << 20, 0);
  form.SetStatus("Копируется файл: stream.dat");
  clock.Advance(100);
  form.Finish(3);

  EXPECT_EQ(
      Describe(toolkit->Events()),
      (std::vector<std::string>{
          "position 1", "status Копируется файл: small.dll",
          "detail big.bin: 10,0 МБ из 80,0 МБ, 10,0 МБ/с",
          "detail big.bin: 20,0 МБ из 80,0 МБ, 10,0 МБ/с",
          "detail big.bin: 80,0 МБ из 80,0 МБ, 10,0 МБ/с", "detail ", "position 2",
          "status Копируется файл: big.bin", "detail 3,0 МБ, 1,5 МБ/с", "detail ", "position 3",
          "status Копируется файл: stream.dat", "summary Изменено файлов: 3, 83,0 МБ за 10,3 с"}));
}

TEST_F(ProgFormTest, WorkBesideTheUnitsShowsItsBytesButCountsNothing) {
  ManualClock clock;
  TProgForm form(clock.Reader());
  form.SetMax(2);
  form.Show();
  toolkit->ClearEvents();

  // Two files queued; the second, large, goes on in the background.
  form.SetStatus("Копируется файл: a.dll");
  form.SetUnitBytes("a.dll", 1 << 20, 0);
  form.SetStatus("Копируется файл: big.bin");
  form.SetUnitBytes("big.bin", 100 << 20, 0);
  // Not shown before it has run a second, then at most ten times a second.
  form.SetBackgroundBytes("big.bin", 10 << 20, 100 << 20, std::chrono::milliseconds(900));
  clock.Advance(200);
  form.SetBackgroundBytes("big.bin", 20 << 20, 100 << 20, std::chrono::milliseconds(2000));
  clock.Advance(50);
  form.SetBackgroundBytes("big.bin", 21 << 20, 100 << 20, std::chrono::milliseconds(2050));
  clock.Advance(100);
  form.SetBackgroundBytes("big.bin", 40 << 20, 100 << 20, std::chrono::milliseconds(4000));
  clock.Advance(650);
  form.Finish(2);

  EXPECT_EQ(Describe(toolkit->Events()),
            (std::vector<std::string>{"position 1", "status Копируется файл: a.dll", "position 2",
                                      "status Копируется файл: big.bin",
                                      "detail big.bin: 20,0 МБ из 100,0 МБ, 10,0 МБ/с",
                                      "detail big.bin: 40,0 МБ из 100,0 МБ, 10,0 МБ/с", "detail ",
                                      "summary Изменено файлов: 2, 101,0 МБ за 1,0 с"}));
}

TEST_F(ProgFormTest, TheLineOfTheWholeUpdateCountsEveryUnitAndTellsTheTimeLeft) {
  ManualClock clock;
  TProgForm form(clock.Reader());
  form.SetMax(2);
  form.SetTotalBytes(uint64_t{100} << 20);
  form.Show();
  toolkit->ClearEvents();

  clock.Advance(1000);
  form.SetUnitBytes("a.bin", 10 << 20, 40 << 20);
  clock.Advance(3000);
  form.SetUnitBytes("a.bin", 40 << 20, 40 << 20);
  form.SetStatus("Копируется файл: a.bin");
  // The second file, quicker: the rate of the last seconds follows it.
  clock.Advance(2000);
  form.SetUnitBytes("b.bin", 60 << 20, 60 << 20);
  form.SetStatus("Копируется файл: b.bin");

  std::vector<std::string> overall;
  for (const ScriptedEvent& e : toolkit->Events(Kind::Overall)) overall.push_back(Describe(e));
  EXPECT_EQ(overall, (std::vector<std::string>{
                         "overall 10,0 МБ из 100,0 МБ, 10,0 МБ/с 10%",
                         "overall 40,0 МБ из 100,0 МБ, 10,0 МБ/с, осталось 6 с 40%",
                         "overall 100,0 МБ из 100,0 МБ, 18,0 МБ/с 100%",
                     }));
  EXPECT_EQ(form.DoneBytes(), uint64_t{100} << 20);
}

TEST_F(ProgFormTest, TheStatusNamesTheUnitWhoseBytesTheDetailCounts) {
  ManualClock clock;
  TProgForm form(clock.Reader());
  form.SetMax(2);
  form.Show();
  toolkit->ClearEvents();
  form.BeginUnit("Копируется файл: a.bin");
  clock.Advance(1500);
  form.SetUnitBytes("a.bin", 3 << 20, 6 << 20);
  form.SetStatus("Копируется файл: a.bin");
  EXPECT_EQ(Describe(toolkit->Events()),
            (std::vector<std::string>{"status Копируется файл: a.bin",
                                      "detail a.bin: 3,0 МБ из 6,0 МБ, 2,0 МБ/с", "detail ",
                                      "position 1"}));
}

TEST_F(ProgFormTest, CancelNotesTheUsersCancelAndTheCloseBoxAsksFirst) {
  TProgForm form;
  form.Show();
  form.SetCancelable(true);
  IProgressViewEvents* window = toolkit->ProgressWindow();
  ASSERT_NE(window, nullptr);

  window->CancelClicked();
  EXPECT_TRUE(platform::InterruptRequested());
  EXPECT_TRUE(platform::InterruptCameFromUser());
  platform::ClearInterrupt();

  // The close box asks; "Нет" lets the update go on, "Да" cancels it.
  toolkit->QueueAnswer(mrNo);
  window->CloseAsked();
  EXPECT_FALSE(platform::InterruptRequested());
  toolkit->QueueAnswer(mrYes);
  window->CloseAsked();
  EXPECT_TRUE(platform::InterruptCameFromUser());
  platform::ClearInterrupt();
  const auto dialogs = toolkit->Events(Kind::Dialog);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].text, "Прервать обновление файлов программы?");

  // While the work must not be broken off, neither does anything.
  form.SetCancelable(false);
  window->CancelClicked();
  window->CloseAsked();
  EXPECT_FALSE(platform::InterruptRequested());
  EXPECT_EQ(toolkit->Events(Kind::Dialog).size(), 2u);
  std::vector<int> offered;
  for (const ScriptedEvent& e : toolkit->Events(Kind::CancelEnabled)) offered.push_back(e.value);
  EXPECT_EQ(offered, (std::vector<int>{1, 0}));
}

TEST(FormatTimeLeftTest, WritesSecondsMinutesAndHoursAsRussianDoes) {
  struct Case {
    int seconds;
    const char* shown;
  } cases[] = {{0, "0 с"},           {46, "46 с"},          {60, "1 мин 00 с"},
               {125, "2 мин 05 с"},  {3599, "59 мин 59 с"}, {3600, "1 ч 00 мин"},
               {3780, "1 ч 03 мин"}, {90061, "25 ч 01 мин"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimeLeft(std::chrono::seconds(c.seconds)), c.shown) << c.seconds;
  }
}

TEST(FormatByteCountTest, PicksTheUnitThatKeepsTheFigureShort) {
  struct Case {
    uint64_t bytes;
    const char* shown;
  } cases[] = {{0, "0 Б"},
               {1023, "1023 Б"},
               {1024, "1,0 КБ"},
               {1536, "1,5 КБ"},
               {uint64_t{80} << 20, "80,0 МБ"},
               {(uint64_t{3} << 30) / 2, "1,5 ГБ"},
               // Just below the next unit: the next unit reads better than
               // "1024,0 КБ".
               {(uint64_t{1} << 20) - 1, "1,0 МБ"},
               {uint64_t{5} << 40, "5,0 ТБ"},
               {uint64_t{5} << 50, "5120,0 ТБ"}};
  for (const Case& c : cases) EXPECT_EQ(FormatByteCount(c.bytes), c.shown) << c.bytes;
}

TEST(ShowProgressTest, FalseUntilTheEntryTurnsItOn) {
  EXPECT_FALSE(ShowProgress());
  SetShowProgress(true);
  EXPECT_TRUE(ShowProgress());
  // The switch belongs to the process, not to a test, so it is turned off again for whatever runs
  // next; the first check relies on the same courtesy from others.
  SetShowProgress(false);
  EXPECT_FALSE(ShowProgress());
}

}  // namespace
