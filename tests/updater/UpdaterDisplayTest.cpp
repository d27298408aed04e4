// updater.exe on a display: under a virtual X server it shows the settings
// dialog as a real window, and in update mode its progress window; a display
// that does not open leaves it on the terminal. The stand-in client started
// during an update hands the instance message to the updater and ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/AppServerProcess.h"
#include "tests/support/ProgramSandbox.h"

extern char** environ;

namespace updater_test {
namespace {

// A virtual X server on a display number it picks itself. Stopped and
// reaped when the object ends.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int ends[2];
    if (pipe(ends) != 0) return;
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    // -noreset: by default the server resets whenever its last client leaves,
    // and a program that connects during that reset finds no display; the
    // tests' own look at the window list is such a client, every few
    // milliseconds.
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(ends[1]),
                                     "-screen",   "0",          "1280x1024x24",
                                     "-nolisten", "tcp",        "-noreset"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&FPid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    // The server writes its display number when it is ready.
    std::string number;
    char c;
    while (FPid > 0 && read(ends[0], &c, 1) == 1 && c != '\n') number += c;
    close(ends[0]);
    if (!number.empty()) FName = ":" + number;
  }
  ~VirtualDisplay() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status;
    waitpid(FPid, &status, 0);
  }
  // ":N", empty when the server did not start.
  const std::string& Name() const { return FName; }

 private:
  pid_t FPid = -1;
  std::string FName;
};

// The window names on the display, one per line, as xwininfo lists them.
std::string WindowNames(const std::string& display) {
  std::string command = "xwininfo -root -tree -display " + display + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string text;
  if (!pipe) return text;
  std::array<char, 4096> buffer;
  size_t read;
  while ((read = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
    text.append(buffer.data(), read);
  return text;
}

class UpdaterDisplayTest : public ProgramSandbox {
 protected:
  bool HasWindow(const std::string& title) const {
    return WindowNames(FDisplay->Name()).find("\"" + title + "\"") != std::string::npos;
  }
  void StartDisplay() {
    FDisplay = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(FDisplay->Name().empty()) << "Xvfb did not start";
    AddEnvironment("DISPLAY=" + FDisplay->Name());
  }
  // What the programs started in the background wrote on stderr, for a
  // failure's message.
  std::string ErrorsOfBackgroundRuns() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(Root())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("background-", 0) == 0 && entry.path().extension() == ".err") {
        text += name + ": " + Read(entry.path().string()) + "\n";
      }
    }
    return text;
  }
  std::unique_ptr<VirtualDisplay> FDisplay;
};

TEST_F(UpdaterDisplayTest, SettingsDialogAndProgressWindowAppearOnTheDisplay) {
  StartDisplay();
  Make("master/Core.bpl", "core library, release 2\n");
  Make("master/vuruzure.dll", "marks the share as complete\n");
  CopyProgram("VaroRurazadivo.exe", Root() + "/master");
  Make("program/Core.bpl", "core library, release 1\n");
  AppServerProcess server({"--update-kind", "1", "--share-folder", Root() + "/master"},
                          Root() + "/appserver.stats");
  WriteConnectionSettings(server.Url());

  // Interactive: the settings dialog is the main window, until the program
  // is asked to end.
  int dialogRun = Start(UpdaterExe(), {});
  EXPECT_TRUE(Eventually([&] { return HasWindow("Обновление клиентской части"); }))
      << WindowNames(FDisplay->Name());
  ASSERT_EQ(kill(dialogRun, SIGTERM), 0);
  EXPECT_EQ(Finish(dialogRun), 0);
  EXPECT_FALSE(HasWindow("Обновление клиентской части"));

  // Update mode, waiting for a running client: the progress window shows
  // while the updater waits and copies.
  int client = Start(ClientExe(), {"/WAIT:4000"});
  ASSERT_TRUE(Eventually([&] { return ClientStarts().size() == 1; }));
  int updateRun = Start(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:" + std::to_string(client)});
  EXPECT_TRUE(Eventually([&] { return HasWindow("Обновление файлов программы"); }))
      << WindowNames(FDisplay->Name());

  // A client started meanwhile sends the instance message and ends at once,
  // without a start of its own.
  ProgramResult second = Run(ClientExe(), {"/COLOR:blue"});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(Finish(client), 0);
  EXPECT_EQ(Finish(updateRun), 0);
  EXPECT_TRUE(Eventually([&] { return ClientStarts().size() == 2; }));
  for (const std::string& start : ClientStarts()) {
    EXPECT_EQ(start.find("/COLOR:blue"), std::string::npos) << start;
  }
  EXPECT_EQ(Read(ProgramFolder() + "/Core.bpl"), "core library, release 2\n");
}

TEST_F(UpdaterDisplayTest, AStartUpErrorIsShownInABoxOnADesktop) {
  StartDisplay();
  // No connection settings file: both programs end with their error, which a
  // user who started them from a desktop sees in a box.
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string caption;
  } cases[] = {{UpdaterExe(), {}, "Обновление клиентской части"},
               {ClientExe(), {"/CHECKUPDATE"}, "VaroRurazadivo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    int run = Start(c.program, c.args);
    const bool shown = Eventually([&] { return HasWindow(c.caption); });
    kill(run, SIGKILL);
    const int status = Finish(run);
    EXPECT_TRUE(shown) << WindowNames(FDisplay->Name()) << "exit status " << status << ", stderr:\n"
                       << ErrorsOfBackgroundRuns();
  }
}

TEST_F(UpdaterDisplayTest, DisplayThatDoesNotOpenLeavesTheProgramOnTheTerminal) {
  AddEnvironment("QT_QPA_PLATFORM=no-such-platform");
  ProgramResult run = Run(UpdaterExe(), {});
  // Without the connection settings file the program ends with its error;
  // the display is noted once, before it.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.rfind("updater.exe: the display cannot be opened; using the terminal\n", 0), 0u)
      << run.err;
  EXPECT_NE(run.err.find("Не найден файл параметров"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace updater_test
