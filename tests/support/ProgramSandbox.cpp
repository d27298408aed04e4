#include "tests/support/ProgramSandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace updater_test {

namespace fs = std::filesystem;

namespace {

// A program of the sandbox that runs longer than this has hung: the longest
// legitimate run of these tests takes a few seconds.
constexpr auto kHungAfter = std::chrono::seconds(60);

// Variables that would let a run reach outside the sandbox: the user's own
// folders, a proxy, a display.
bool IsReplaced(const std::string& entry) {
  static const char* const kNames[] = {
      "XDG_CONFIG_HOME", "XDG_DATA_HOME",   "XDG_RUNTIME_DIR", "XDG_CACHE_HOME",
      "TMPDIR",          "KS_HKLM_PATH",    "http_proxy",      "https_proxy",
      "HTTP_PROXY",      "HTTPS_PROXY",     "all_proxy",       "ALL_PROXY",
      "DISPLAY",         "WAYLAND_DISPLAY", "ASAN_OPTIONS",    "QT_QPA_PLATFORM"};
  for (const char* name : kNames) {
    std::string prefix = std::string(name) + "=";
    if (entry.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Follows the shell's convention for signals: a program ended by SIGKILL (9) gives 137, which
// keeps it apart from an ordinary small exit code.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

void ProgramSandbox::SetUp() {
  FScratch.emplace("ks-program");
  // The programs see their own folder through /proc/self/exe, which has no
  // symbolic links in it; the tests compare against the same spelling.
  FRoot = fs::canonical(FScratch->Path()).string();
  FMadeTime = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const char* folder : {"config", "data", "run", "tmp", "machine", "program"}) {
    fs::create_directories(FRoot + "/" + folder);
  }
  fs::permissions(RuntimeFolder(), fs::perms::owner_all, fs::perm_options::replace);
  CopyProgram("updater.exe", ProgramFolder());
  CopyProgram("VaroRurazadivo.exe", ProgramFolder());
}

void ProgramSandbox::TearDown() {
  for (int pid : FBackground) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  FBackground.clear();
  FScratch.reset();
}

std::string ProgramSandbox::Make(const std::string& relative, const std::string& bytes) {
  fs::path path = fs::path(FRoot) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  // Files written one after the other may fall into one tick of the kernel's
  // clock, and a master file and an older program file of the same name and
  // size would then compare equal by their times: each file made gets a time
  // of its own, two seconds (the coarsest time the engines keep) after the
  // one before.
  fs::last_write_time(path, FMadeTime);
  FMadeTime += std::chrono::seconds(2);
  return path.string();
}

std::string ProgramSandbox::Read(const std::string& path) {
  // Opening at the end lets tellg() give the size for a single read. A missing file gives "", the
  // same as an empty one, so use Exists() where the difference matters.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

bool ProgramSandbox::Exists(const std::string& path) { return fs::exists(path); }

void ProgramSandbox::CopyProgram(const std::string& name, const std::string& folder) {
  InstallProgram(fs::path(KS_BIN_DIR) / name, fs::path(folder) / name);
}

void ProgramSandbox::InstallProgram(const std::string& from, const std::string& to) {
  // A program that has just ended may keep its file busy for a moment (the
  // kernel lets go of a killed process's memory after reporting its end), and
  // a busy program file cannot be written: the copy goes in beside it under a
  // name of its own and then takes the name over.
  const fs::path temporary = to + ".installing";
  fs::copy_file(from, temporary, fs::copy_options::overwrite_existing);
  fs::rename(temporary, to);
}

void ProgramSandbox::WriteConnectionSettings(const std::string& url) {
  Make("program/Orv2Clnt.ini", "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=" + url + "\r\n");
}

std::vector<std::string> ProgramSandbox::Environment() const {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!IsReplaced(*entry)) environment.emplace_back(*entry);
  }
  environment.push_back("XDG_CONFIG_HOME=" + FRoot + "/config");
  environment.push_back("XDG_DATA_HOME=" + DataHome());
  environment.push_back("XDG_RUNTIME_DIR=" + RuntimeFolder());
  environment.push_back("XDG_CACHE_HOME=" + FRoot + "/cache");
  environment.push_back("TMPDIR=" + FRoot + "/tmp");
  environment.push_back("KS_HKLM_PATH=" + FRoot + "/machine/hklm.db");
  // The programs end through exit paths that leave libcurl's process-wide
  // state allocated; the leak checker of a sanitized build would turn that
  // into a failing exit code.
  environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  environment.insert(environment.end(), FExtraEnvironment.begin(), FExtraEnvironment.end());
  return environment;
}

int ProgramSandbox::Spawn(const std::string& program, const std::vector<std::string>& args,
                          const std::string& outFile, const std::string& errFile) {
  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in argvText, which must therefore not change until the
  // spawn is done; the same holds for envText.
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = Environment();
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input from /dev/null ends at once, so a program that reads it cannot wait for a terminal.
  // Output goes to files because a full pipe that nobody reads would block the program.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

ProgramResult ProgramSandbox::Run(const std::string& program,
                                  const std::vector<std::string>& args) {
  std::string stem = FRoot + "/run-" + std::to_string(++FRunCount);
  int pid = Spawn(program, args, stem + ".out", stem + ".err");
  // Registered before the wait, so TearDown can still end the process if the wait does not.
  FBackground.push_back(pid);
  ProgramResult result;
  result.exitCode = Finish(pid);
  // Read after the program has ended, when its output is complete.
  result.out = Read(stem + ".out");
  result.err = Read(stem + ".err");
  return result;
}

// Returns without waiting. The caller hands the id to Finish for the exit code, or leaves the
// process to TearDown. The counter is shared with Run, so no two launches write to the same output
// files.
int ProgramSandbox::Start(const std::string& program, const std::vector<std::string>& args) {
  std::string stem = FRoot + "/background-" + std::to_string(++FRunCount);
  int pid = Spawn(program, args, stem + ".out", stem + ".err");
  FBackground.push_back(pid);
  return pid;
}

// Polls every 10 ms instead of blocking, so a program that hangs can be killed after kHungAfter.
// That case and a failing waitpid are both recorded as test failures and return -1.
int ProgramSandbox::Finish(int pid) {
  auto deadline = std::chrono::steady_clock::now() + kHungAfter;
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid failed for " << pid;
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FBackground.erase(std::remove(FBackground.begin(), FBackground.end(), pid),
                        FBackground.end());
      ADD_FAILURE() << "process " << pid << " hung and was killed";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A reaped id may be given to another process, so it has to leave the list before TearDown sends
  // its signals.
  FBackground.erase(std::remove(FBackground.begin(), FBackground.end(), pid), FBackground.end());
  return ExitCodeOf(status);
}

std::string ProgramSandbox::LogFile() const {
  return DataHome() + "/ZodeveVirevud/ClientLog/OrvBoot.log";
}

std::vector<std::string> ProgramSandbox::LogMessages() const {
  // A line is the stamp "dd.mm.yyyy hh:nn:ss", a space, the message and CR LF;
  // a message may itself hold a line feed followed by a carriage return.
  static const std::regex kStamp(R"(^\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)? )");
  std::string text = Read(LogFile());
  std::vector<std::string> messages;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find("\r\n", begin);
    // A last line without CR LF is taken up to the end of the text; begin then lies past the end
    // and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    std::smatch stamp;
    // The time part of the stamp is optional, so a line that starts with a date alone loses it as
    // well; a line without a stamp is kept whole.
    if (std::regex_search(line, stamp, kStamp)) line = stamp.suffix();
    messages.push_back(line);
    begin = end + 2;
  }
  return messages;
}

// One entry per line of the record kept beside the client; a missing file gives an empty list,
// meaning no start.
std::vector<std::string> ProgramSandbox::ClientStarts() const {
  std::ifstream in(ProgramFolder() + "/VaroRurazadivo.starts");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Tries 1000 times with 10 ms between, so about 10 seconds plus the time the condition itself
// takes. The last call covers a change during the final pause.
bool ProgramSandbox::Eventually(const std::function<bool()>& condition) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Gives one line of name, size and content hash per file directly in the program folder;
// subfolders are not entered. Compare snapshots within one test run only, as std::hash need not
// give the same values in another.
std::string ProgramSandbox::ProgramFolderSnapshot() const {
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(ProgramFolder())) {
    // The client's own record of its starts is checked on its own.
    if (entry.is_regular_file() && entry.path().extension() != ".starts") {
      std::string bytes = Read(entry.path().string());
      entries.push_back(entry.path().filename().string() + " " + std::to_string(bytes.size()) +
                        " " + std::to_string(std::hash<std::string>()(bytes)));
    }
  }
  // Directory iteration has no fixed order, so unsorted entries could make two equal folders
  // differ.
  std::sort(entries.begin(), entries.end());
  std::string snapshot;
  for (const std::string& entry : entries) snapshot += entry + "\n";
  return snapshot;
}

// Looks for the prefixes as a subsequence, so other messages may lie between the matches. For
// messages "b1", "a1" the prefixes "b", "a" succeed, while "a", "b" fail and report "b" as
// missing. An empty prefix list succeeds.
bool HasInOrder(const std::vector<std::string>& messages, const std::vector<std::string>& prefixes,
                std::string* missing) {
  auto at = messages.begin();
  for (const std::string& prefix : prefixes) {
    at = std::find_if(at, messages.end(),
                      [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    if (at == messages.end()) {
      if (missing) *missing = prefix;
      return false;
    }
    // Moves past the match, so one message cannot satisfy two prefixes: "a" listed twice needs two
    // messages that start with it.
    ++at;
  }
  return true;
}

}  // namespace updater_test
