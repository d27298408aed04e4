/*
 * Exercises the account file reader, the registry of login sessions and the table of jobs owned by
 * sessions. Refused calls throw ETaskRefused, which RefusalCode turns into a number for comparison
 * with the refusal constants. Every test builds its own objects, and the job tests use made-up
 * session numbers without any registry, so the job table takes a session id as given and has to be
 * told through DropSession when that session's jobs should go.
 */
#include <gtest/gtest.h>

#include <set>

#include "AppServerHarness.h"
#include "appserver/Digest.h"
#include "appserver/ErrorDocument.h"
#include "appserver/Jobs.h"
#include "appserver/Sessions.h"

namespace {

// A result of 0 means that the action went through or that its refusal carried no code. Exceptions
// of other types are not caught here and fail the calling test.
int64_t RefusalCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const ETaskRefused& refused) {
    return refused.Error().code.value_or(0);
  }
  return 0;
}

TEST(UsersFile, ReadsNamePasswordLines) {
  astest::ScratchFolder folder;
  // The text mixes CR LF and LF endings and holds a comment, an empty line and a line of blanks;
  // the other four lines become accounts.
  std::string path = folder.Make("users.txt",
                                 "# accounts\r\nivanov:pa:ss\r\n\n  \npetrov:\n"
                                 "sidorov:ver3:2c22d5c2ed37ea03db53ff931e7a9cf6\n"
                                 "kuznetsov:ver3:not-a-digest\n");
  std::vector<UserAccount> accounts = LoadUsersFile(path);
  ASSERT_EQ(accounts.size(), 4u);
  EXPECT_EQ(accounts[0].name, "ivanov");
  // The name ends at the first colon, so `ivanov:pa:ss` gives the password `pa:ss`, without the CR
  // that ends the line.
  EXPECT_EQ(accounts[0].passwordDigest, PasswordDigest("pa:ss"));
  EXPECT_EQ(accounts[1].passwordDigest, PasswordDigest(""));
  // The file has this digest in lower case while PasswordDigest yields upper case, so the reader
  // has to bring the digits to one case.
  EXPECT_EQ(accounts[2].passwordDigest, PasswordDigest("секрет"));  // written as its digest
  // The `ver3:` prefix alone does not make a digest: what follows it here is no MD5 text, so the
  // whole value counts as a plain password.
  EXPECT_EQ(accounts[3].passwordDigest, PasswordDigest("ver3:not-a-digest"));
  EXPECT_THROW(LoadUsersFile(folder.Make("bad.txt", "no colon here\n")), EConvertError);
  EXPECT_THROW(LoadUsersFile(folder.Path() + "/missing.txt"), EOSError);
}

TEST(SessionRegistry, NobodyAlwaysLogsInAndNamedUsersNeedTheirPassword) {
  SessionRegistry sessions({{"Ivanov", PasswordDigest("secret")}});
  int64_t first = sessions.Login("nobody", PasswordDigest(""), "");
  // Names match without regard to case, and a further `nobody` login opens another session beside
  // the first one.
  int64_t second = sessions.Login("NOBODY", PasswordDigest(""), "");
  EXPECT_GT(first, 0);
  EXPECT_NE(first, second);
  EXPECT_TRUE(sessions.IsOpen(first) && sessions.IsOpen(second));
  // HasOpenSession answers false for `nobody` even while two such sessions are open.
  EXPECT_FALSE(sessions.HasOpenSession("nobody"));

  EXPECT_EQ(RefusalCode([&] { sessions.Login("nobody", PasswordDigest("x"), ""); }),
            refusal::kBadCredentials);
  // A wrong password and an unknown name are refused with the same code, so the answer does not
  // reveal which names exist.
  EXPECT_EQ(RefusalCode([&] { sessions.Login("ivanov", PasswordDigest("wrong"), ""); }),
            refusal::kBadCredentials);
  EXPECT_EQ(RefusalCode([&] { sessions.Login("sidorov", PasswordDigest(""), ""); }),
            refusal::kBadCredentials);
  EXPECT_FALSE(sessions.HasOpenSession("ivanov"));

  int64_t named = sessions.Login("ivanov", PasswordDigest("secret"), "");
  EXPECT_TRUE(sessions.HasOpenSession("IVANOV"));
  // A second login of the same user replaces the first session.
  int64_t again = sessions.Login("Ivanov", PasswordDigest("secret"), PasswordDigest("new"));
  EXPECT_FALSE(sessions.IsOpen(named));
  EXPECT_TRUE(sessions.IsOpen(again));
  // The previous login passed a third argument, the digest of a new password, and that replaced
  // the old one. An empty third argument leaves the password unchanged.
  EXPECT_EQ(RefusalCode([&] { sessions.Login("ivanov", PasswordDigest("secret"), ""); }),
            refusal::kBadCredentials);
  EXPECT_TRUE(sessions.IsOpen(sessions.Login("ivanov", PasswordDigest("new"), "")));
}

TEST(SessionRegistry, LogoutAndRequire) {
  SessionRegistry sessions({});
  int64_t id = sessions.Login("nobody", PasswordDigest(""), "");
  EXPECT_NO_THROW(sessions.Require(id));
  sessions.Logout(id);
  EXPECT_EQ(RefusalCode([&] { sessions.Require(id); }), refusal::kInvalidSession);
  // A second logout is refused like any other use of a closed session; it is not silently ignored.
  EXPECT_EQ(RefusalCode([&] { sessions.Logout(id); }), refusal::kInvalidSession);
  EXPECT_EQ(RefusalCode([&] { sessions.Require(0); }), refusal::kInvalidSession);
}

TEST(SessionRegistry, IdsAreDistinctAndPositive) {
  SessionRegistry sessions({});
  std::set<int64_t> ids;
  for (int i = 0; i < 200; ++i) ids.insert(sessions.Login("nobody", PasswordDigest(""), ""));
  EXPECT_EQ(ids.size(), 200u);
  // The set is ordered, so a positive first element proves that all 200 ids are positive.
  EXPECT_GT(*ids.begin(), 0);
}

TEST(JobTable, ZeroDurationJobIsCompleteAndFetchedOnce) {
  JobTable jobs;
  // The answer is supplied when the job starts: its text, the compress flag and the damage flag.
  // With duration 0 the job is already complete at the first status call, so no waiting is needed.
  int id = jobs.Start(5, "task", 0, {"<R/>", true, false});
  JobTable::Status status = jobs.GetStatus(5, id);
  EXPECT_TRUE(status.Complete());
  EXPECT_EQ(status.workAmount, JobTable::kWorkAmount);
  EXPECT_EQ(status.taskName, "task");
  JobTable::Answer answer = jobs.Fetch(5, id);
  EXPECT_EQ(answer.text, "<R/>");
  EXPECT_TRUE(answer.compress);
  EXPECT_EQ(RefusalCode([&] { jobs.Fetch(5, id); }), refusal::kUnknownJob);
  // Cancel reports a job that is gone by returning false, where Fetch throws.
  EXPECT_FALSE(jobs.Cancel(5, id));
}

TEST(JobTable, RunningJobCanBeCancelledButNotFetched) {
  JobTable jobs;
  int id = jobs.Start(5, "task", 3600000, {"<R/>", false, true});
  EXPECT_FALSE(jobs.GetStatus(5, id).Complete());
  // Fetching too early is refused as if the job were unknown, but does not remove it: the Fetch
  // after the cancellation still finds it.
  EXPECT_EQ(RefusalCode([&] { jobs.Fetch(5, id); }), refusal::kUnknownJob);
  EXPECT_TRUE(jobs.Cancel(5, id));
  EXPECT_TRUE(jobs.GetStatus(5, id).Complete());
  EXPECT_FALSE(jobs.Cancel(5, id));
  JobTable::Answer answer = jobs.Fetch(5, id);
  // Cancelling swaps the prepared answer for an error text and clears the damage flag that the job
  // was started with.
  EXPECT_TRUE(answer.text.starts_with("error:<ERROR code=\"7\">")) << answer.text;
  EXPECT_FALSE(answer.damage);
}

TEST(JobTable, JobsBelongToTheirSession) {
  JobTable jobs;
  int mine = jobs.Start(5, "a", 0, {"<A/>"});
  int other = jobs.Start(6, "b", 0, {"<B/>"});
  EXPECT_NE(mine, other);
  // Another session's job looks the same as one that does not exist.
  EXPECT_EQ(RefusalCode([&] { jobs.GetStatus(6, mine); }), refusal::kUnknownJob);
  EXPECT_EQ(RefusalCode([&] { jobs.Fetch(6, mine); }), refusal::kUnknownJob);
  EXPECT_FALSE(jobs.Cancel(6, mine));
  jobs.DropSession(5);
  EXPECT_EQ(RefusalCode([&] { jobs.GetStatus(5, mine); }), refusal::kUnknownJob);
  // DropSession(5) removed the jobs of session 5 and left those of session 6 in place.
  EXPECT_EQ(jobs.Fetch(6, other).text, "<B/>");
}

}  // namespace
