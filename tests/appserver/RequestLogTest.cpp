#include <gtest/gtest.h>

#include "appserver/RequestLog.h"

namespace {

TEST(RequestLog, FormatsOneLineWhateverTheClientSent) {
  RequestLog::Line line;
  line.peer = "10.0.0.7";
  line.sessionId = "4711";
  line.method = "job_process";
  line.task = "CLIENTUPDATE.get_file";
  line.status = "200";
  line.bytesIn = 312;
  line.bytesOut = 135012;
  line.milliseconds = 4;
  // 2026-01-31T09:15:02.125Z
  constexpr int64_t kTime = 1769850902125;
  EXPECT_EQ(RequestLog::Format(line, kTime),
            "2026-01-31T09:15:02.125Z 10.0.0.7 session=4711 job_process CLIENTUPDATE.get_file "
            "200 in=312 out=135012 ms=4");

  // An action written to forge a second line, a session id with a space, values left out,
  // a value too long for a line.
  line.task = "ECHO.x\n2026-01-31T00:00:00.000Z 1.2.3.4 session=1 forged";
  line.sessionId = "1 2";
  line.method = "";
  line.peer = std::string(100, 'p');
  std::string text = RequestLog::Format(line, kTime);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text, "2026-01-31T09:15:02.125Z " + std::string(64, 'p') +
                      " session=1?2 - ECHO.x?2026-01-31T00:00:00.000Z?1.2.3.4?session=1?forged 200 "
                      "in=312 out=135012 ms=4");
}

}  // namespace
