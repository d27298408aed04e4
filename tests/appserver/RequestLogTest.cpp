/*
 * Checks the text of a request's log line: its field order, the escaping and shortening of what a
 * client sent, and the hash that stands in for the session id.
 */
#include <gtest/gtest.h>

#include <regex>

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
            "2026-01-31T09:15:02.125Z 10.0.0.7 session=" + RequestLog::SessionTag("4711") +
                " job_process CLIENTUPDATE.get_file 200 in=312 out=135012 ms=4");

  // An action written to forge a second line, with a backslash and a byte outside ASCII;
  // a method left out, a value too long for a line.
  line.task = "ECHO.x\r\n2026-01-31T00:00:00.000Z 1.2.3.4 session=1 forged\\\x7f\xd0";
  // The id 0 is written as it is, not hashed, and an empty method becomes "-" so that the number
  // of fields stays the same.
  line.sessionId = "0";
  line.method = "";
  // The peer is cut to 64 characters. The task is 60 bytes long but 84 once escaped, and still
  // appears whole.
  line.peer = std::string(100, 'p');
  std::string text = RequestLog::Format(line, kTime);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text,
            "2026-01-31T09:15:02.125Z " + std::string(64, 'p') +
                " session=0 - ECHO.x\\x0d\\x0a2026-01-31T00:00:00.000Z\\x201.2.3.4\\x20session=1"
                "\\x20forged\\x5c\\x7f\\xd0 200 in=312 out=135012 ms=4");
}

TEST(RequestLog, NamesASessionByAShortHashOfItsIdNeverTheId) {
  const std::string id = "7788514364875387122";
  const std::string tag = RequestLog::SessionTag(id);
  EXPECT_TRUE(std::regex_match(tag, std::regex("[0-9a-f]{12}"))) << tag;
  EXPECT_EQ(RequestLog::SessionTag(id), tag);
  // Ids that differ in their last digit alone must get different tags.
  EXPECT_NE(RequestLog::SessionTag("7788514364875387123"), tag);
  RequestLog::Line line;
  line.sessionId = id;
  const std::string text = RequestLog::Format(line, 0);
  EXPECT_NE(text.find(" session=" + tag + " "), std::string::npos) << text;
  EXPECT_EQ(text.find(id), std::string::npos) << text;
  // No id gives no tag, not the hash of an empty text.
  EXPECT_EQ(RequestLog::SessionTag(""), "");
}

}  // namespace
