#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

// The request log of the server: one line per request, written when the request ends,
//   TIME PEER session=ID METHOD TASK STATUS in=BYTES out=BYTES ms=MILLISECONDS
// e.g. "2026-01-31T09:15:02.125Z 10.0.0.7 session=4711 job_process CLIENTUPDATE.get_file
// 200 in=312 out=135012 ms=4". TIME is UTC; an absent value is "-"; STATUS is the HTTP
// status, or "dropped" for a connection closed without an answer. Only what identifies the
// request goes in: never a password, a digest or the text of a task. Values that come from
// the client are cut short and stripped of spaces and control characters, so that one
// request is always one line.
//
// Owned by the program entry; shared by the front's threads; Write is thread-safe.
class RequestLog {
 public:
  // `path` empty: the lines go to stderr. Throws EOSError when the file cannot be opened
  // for appending.
  explicit RequestLog(const std::string& path);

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

  // The text of one line, without the line break.
  static std::string Format(const Line& line, int64_t unixMilliseconds);

 private:
  std::mutex FMutex;
  std::ofstream FFile;
  bool FToStderr;
};
