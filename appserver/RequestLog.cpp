#include "appserver/RequestLog.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "common/tuf/Crypto.h"
#include "platform/Errors.h"

namespace {

constexpr size_t kMaxValueLength = 64;

constexpr size_t kSessionTagDigits = 12;
// The tags each request thread keeps for the sessions it wrote lines of.
constexpr size_t kKeptSessionTags = 4096;

// A client's value as one word: "-" when empty, otherwise its first kMaxValueLength bytes,
// every byte that is a space, a control character, a backslash or not ASCII written as
// "\xNN".
std::string Word(const std::string& value) {
  if (value.empty()) return "-";
  std::string word;
  for (char c : std::string_view(value).substr(0, kMaxValueLength)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '\\') {
      word += fmt::format("\\x{:02x}", byte);
    } else {
      word += c;
    }
  }
  return word;
}

// The time of a line: UTC to the millisecond.
std::string TimeStamp(int64_t unixMilliseconds) {
  std::time_t seconds = static_cast<std::time_t>(unixMilliseconds / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     unixMilliseconds % 1000);
}

int64_t UnixMillisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RequestLog::RequestLog(const std::string& path, bool chunkLines)
    : FChunkLines(chunkLines), FToStderr(path.empty()), FPath(path) {
  if (FToStderr) return;
  FFile.open(path, std::ios::app | std::ios::binary);
  if (!FFile) throw EOSError("Cannot open the request log " + path, 0);
}

std::string RequestLog::Format(const Line& line, int64_t unixMilliseconds) {
  return fmt::format("{} {} session={} {} {} {} in={} out={} ms={}", TimeStamp(unixMilliseconds),
                     Word(line.peer), Word(SessionTag(line.sessionId)), Word(line.method),
                     Word(line.task), Word(line.status), line.bytesIn, line.bytesOut,
                     line.milliseconds);
}

std::string RequestLog::Format(const UpdateLine& line, int64_t unixMilliseconds) {
  return fmt::format(
      "{} {} session={} update user={} from={} to={} files={}/{} bytes={} seconds={}.{:03} "
      "outcome={}",
      TimeStamp(unixMilliseconds), Word(line.peer), Word(SessionTag(line.sessionId)),
      Word(line.user), Word(line.from), Word(line.to), line.filesSent, line.filesChanged,
      line.bytes, line.milliseconds / 1000, line.milliseconds % 1000, Word(line.outcome));
}

std::string RequestLog::SessionTag(const std::string& sessionId) {
  if (sessionId.empty() || sessionId == "0") return sessionId;
  // A session writes many lines, mostly from the thread that serves its connection.
  thread_local std::unordered_map<std::string, std::string> tags;
  if (auto known = tags.find(sessionId); known != tags.end()) return known->second;
  if (tags.size() >= kKeptSessionTags) tags.clear();
  return tags.emplace(sessionId, tuf::Sha256Hex(sessionId).substr(0, kSessionTagDigits))
      .first->second;
}

void RequestLog::Reopen() {
  if (FToStderr) return;
  std::ofstream file(FPath, std::ios::app | std::ios::binary);
  if (!file) throw EOSError("Cannot open the request log " + FPath, 0);
  std::lock_guard lock(FMutex);
  FFile = std::move(file);
}

void RequestLog::Write(const Line& line) {
  // The metrics count every request, the chunks the log leaves out too.
  if (FObserver) FObserver(line);
  if (!FChunkLines && line.task == "CLIENTUPDATE.get_file" && line.status == "200") return;
  Append(Format(line, UnixMillisecondsNow()) + "\n");
}

void RequestLog::Write(const UpdateLine& line) {
  Append(Format(line, UnixMillisecondsNow()) + "\n");
}

void RequestLog::Append(const std::string& text) {
  std::lock_guard lock(FMutex);
  if (FToStderr) {
    std::fputs(text.c_str(), stderr);
  } else {
    FFile << text;
    FFile.flush();
  }
}
