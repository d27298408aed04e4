#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "jobs/NError.h"
#include "launch/RunLog.h"
#include "launch/StartupValues.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("runlog");
    root_ = scratch_->Path();
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    StartupValues().Prefix.clear();
  }
  void TearDown() override {
    StartupValues().Prefix.clear();
    scratch_.reset();
  }

  static std::string ReadAll(const fs::path& path) {
    // Binary mode keeps the \r\n endings that the tests compare.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::optional<test_support::ScratchFolder> scratch_;
  fs::path root_;
};

TEST_F(RunLogTest, LinesAreStampedAndAppended) {
  InitLogPath();
  fs::path file = root_ / "ZodeveVirevud" / "ClientLog" / "OrvBoot.log";
  EXPECT_EQ(GetLogFileName(), file.string());
  WriteLog("Updater is starting..");
  WriteLog("Обновление");
  std::string text = ReadAll(file);
  // The time is optional and forms group 1, so the message is group 2.
  std::regex line(R"(\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)? (.*)\r\n)");
  std::vector<std::string> messages;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    messages.push_back((*it)[2]);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Updater is starting..", "Обновление"}));
  // The last message with its line end must also be the last bytes of the file.
  EXPECT_EQ(text.size(), text.find("Обновление\r\n") + std::string("Обновление\r\n").size());
}

TEST_F(RunLogTest, ControlCharactersAreWrittenEscapedSoAnEventIsOneLine) {
  struct Case {
    std::string message;
    std::string written;
  };
  const Case cases[] = {
      {"a\r\n01.01.2027 10:00:00 Interrupted update rolled back",
       "a\\x0D\\x0A01.01.2027 10:00:00 Interrupted update rolled back"},
      {std::string("nul\0tab\tesc\x1B"
                   "del\x7F",
                   16),
       "nul\\x00tab\\x09esc\\x1Bdel\\x7F"},
      {"next line\xC2\x85"
       "end",
       "next line\\x85end"},
      {"Копируется файл: a\\b.dll", "Копируется файл: a\\b.dll"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeLogText(c.message), c.written) << c.written;
  }
  InitLogPath();
  WriteLog(cases[0].message);
  // The system's own fixed text keeps its line break; the text after it does not.
  WriteLog("Ошибка в процессе обновления. \n\rТекст ошибки: ", "x\r\ny");
  std::string text = ReadAll(GetLogFileName());
  std::regex stamp(R"((^|\r\n)\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)? )");
  EXPECT_EQ(std::regex_replace(text, stamp, "$1"),
            cases[0].written + "\r\n" +
                "Ошибка в процессе обновления. \n\rТекст ошибки: x\\x0D\\x0Ay\r\n");
}

TEST_F(RunLogTest, PrefixNamesItsOwnFile) {
  StartupValues().Prefix = "ABC";
  InitLogPath();
  WriteLog("x");
  EXPECT_TRUE(fs::exists(root_ / "ZodeveVirevud" / "ClientLog" / "OrvBoot_ABC.log"));
  EXPECT_FALSE(fs::exists(root_ / "ZodeveVirevud" / "ClientLog" / "OrvBoot.log"));
}

TEST_F(RunLogTest, UnwritableLogIsSilentAndNeverTruncated) {
  InitLogPath();
  // A folder in place of the file makes every open fail, also for root.
  fs::create_directory(GetLogFileName());
  EXPECT_NO_THROW(WriteLog("lost"));
  EXPECT_TRUE(fs::is_directory(GetLogFileName()));
  fs::remove(GetLogFileName());

  // Without the log folder at all, writing is just as quiet.
  fs::remove_all(root_ / "ZodeveVirevud");
  EXPECT_NO_THROW(WriteLog("lost too"));
}

TEST_F(RunLogTest, ExceptionLinesCarryTheClassName) {
  InitLogPath();
  LogException(ENError("Не найден файл параметров \"x\"", -1));
  // An exception from outside the program's own classes is logged under the general name
  // Exception.
  LogException(std::runtime_error("plain"));
  std::string text = ReadAll(GetLogFileName());
  EXPECT_NE(text.find(" ENError: Не найден файл параметров \"x\"\r\n"), std::string::npos);
  EXPECT_NE(text.find(" Exception: plain\r\n"), std::string::npos);
}

TEST_F(RunLogTest, AFullLogBecomesTheOlderGenerationAndANewFileStarts) {
  InitLogPath();
  fs::path file = root_ / "ZodeveVirevud" / "ClientLog" / "OrvBoot.log";
  fs::path older = root_ / "ZodeveVirevud" / "ClientLog" / "OrvBoot.log.1";
  std::ofstream(older, std::ios::binary) << "the generation before\r\n";
  // One byte short of the limit, so the first write still appends and the second finds the limit
  // reached.
  const std::string full(static_cast<size_t>(kLogRotationSize) - 1, 'a');
  std::ofstream(file, std::ios::binary) << full;

  // Just below the limit the line is appended to the file.
  WriteLog("first");
  // The size is checked before a line is written, so a file may end up past the limit by the
  // length of its last line.
  ASSERT_GE(fs::file_size(file), static_cast<uintmax_t>(kLogRotationSize));
  EXPECT_EQ(ReadAll(older), "the generation before\r\n");

  // At the limit the file becomes the older generation before the next line.
  WriteLog("second");
  std::string rotated = ReadAll(older);
  // The old log now opens the older generation, so the text that stood there before has been
  // replaced, not extended.
  EXPECT_EQ(rotated.rfind(full, 0), 0u);
  EXPECT_NE(rotated.find("first\r\n"), std::string::npos);
  std::string fresh = ReadAll(file);
  EXPECT_NE(fresh.find(" second\r\n"), std::string::npos) << fresh;
  // With date and time the line takes 19 + 1 + 6 + 2 = 28 bytes, so anything near the limit would
  // mean old content was carried over.
  EXPECT_LT(fresh.size(), 64u);
}

// Other processes (the client) write the same log and may rotate or remove
// it between two lines of ours: nothing they wrote is lost, and no line of
// ours goes to a file that no longer has the log's name.
TEST_F(RunLogTest, LinesOfOthersStayAndAMovedOrRemovedLogIsLeftBehind) {
  InitLogPath();
  const fs::path file = GetLogFileName();
  const fs::path moved = file.string() + ".1";
  auto messages = [](const std::string& text) {
    std::vector<std::string> found;
    std::regex line(R"((?:\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )?(.*)\r\n)");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      found.push_back((*it)[1]);
    }
    return found;
  };
  WriteLog("one");
  std::ofstream(file, std::ios::binary | std::ios::app) << "other\r\n";
  WriteLog("two");
  EXPECT_EQ(messages(ReadAll(file)), (std::vector<std::string>{"one", "other", "two"}));

  // Rotated by another process: the next line starts a new file.
  fs::rename(file, moved);
  WriteLog("three");
  EXPECT_EQ(messages(ReadAll(moved)), (std::vector<std::string>{"one", "other", "two"}));
  EXPECT_EQ(messages(ReadAll(file)), (std::vector<std::string>{"three"}));

  // Removed, and replaced by another file of that name.
  fs::remove(file);
  WriteLog("four");
  EXPECT_EQ(messages(ReadAll(file)), (std::vector<std::string>{"four"}));
  fs::remove(file);
  std::ofstream(file, std::ios::binary) << "theirs\r\n";
  WriteLog("five");
  EXPECT_EQ(messages(ReadAll(file)), (std::vector<std::string>{"theirs", "five"}));
  EXPECT_EQ(messages(ReadAll(moved)), (std::vector<std::string>{"one", "other", "two"}));
}

}  // namespace
