#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

// The request log of the server: one line per request, written when the request ends,
//   TIME PEER session=TAG METHOD TASK STATUS in=BYTES out=BYTES ms=MILLISECONDS
// e.g. "2026-01-31T09:15:02.125Z 10.0.0.7 session=9f86d081884c job_process
// CLIENTUPDATE.get_file 200 in=312 out=135012 ms=4". TIME is UTC; an absent value is "-";
// STATUS is the HTTP status, or "dropped" for a connection closed without an answer. Only
// what identifies the request goes in: never a password, a digest, the text of a task or a
// session id, which works as a bearer token: a session is named by a short hash of its id
// (SessionTag), enough to follow one session through the log. Values that come from the
// client are cut short, and their spaces, control characters, backslashes and bytes
// outside ASCII written as "\xNN", so that one request is always one line of words.
//
// Besides, one line per update (see UpdateLine) when the update ends. The lines of the
// get_file requests that were answered may be left out (`chunkLines` false): the update's
// line sums them up.
//
// Owned by the program entry; shared by the front's threads; Write is thread-safe.
class RequestLog {
 public:
  // `path` empty: the lines go to stderr. Throws EOSError when the file cannot be opened
  // for appending.
  explicit RequestLog(const std::string& path, bool chunkLines = true);

  struct Line {
    std::string peer;
    std::string sessionId;
    std::string method;  // the wire method
    std::string task;    // "ROOT" or "ROOT.action"
    std::string status;  // "200", "dropped", ...
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    int64_t milliseconds = 0;
  };

  void Write(const Line& line);

  // Called with every line before it is written (the metrics count from it); set before the
  // fronts serve.
  void SetObserver(std::function<void(const Line&)> observer) { FObserver = std::move(observer); }

  // Opens the file again by its name, so that a log rotated away is left and a new one
  // begins; lines being written meanwhile wait. The old file stays when the name cannot be
  // opened (EOSError). Nothing to do for stderr.
  void Reopen();

  // The text of one line, without the line break.
  static std::string Format(const Line& line, int64_t unixMilliseconds);

  // One update of a client, from the session's first look at the master to its end:
  //   TIME PEER session=TAG update user=USER from=RELEASE to=RELEASE files=SENT/CHANGED
  //   bytes=BYTES seconds=SECONDS outcome=OUTCOME
  // RELEASE is the signed targets' version of a release with metadata, "unsigned:" and its
  // folder's name for one without, "-" when not known; SENT counts the files sent to their end,
  // CHANGED those the change list named; BYTES the file bytes sent.
  struct UpdateLine {
    std::string peer;
    std::string sessionId;
    std::string user;
    std::string from;
    std::string to;
    size_t filesSent = 0;
    size_t filesChanged = 0;
    uint64_t bytes = 0;
    int64_t milliseconds = 0;
    std::string outcome;
  };

  void Write(const UpdateLine& line);

  static std::string Format(const UpdateLine& line, int64_t unixMilliseconds);

  // How the log names a session: the first 12 hexadecimal digits of the SHA-256 of its
  // id as sent; "0" (no session) and "" ("-") as they are.
  static std::string SessionTag(const std::string& sessionId);

 private:
  void Append(const std::string& text);

  const bool FChunkLines;
  std::mutex FMutex;
  std::ofstream FFile;
  bool FToStderr;
  std::string FPath;
  std::function<void(const Line&)> FObserver;
};
