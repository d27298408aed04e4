/*
 * Checks the accounts file, the registry of login sessions and the table of background jobs. A
 * password is turned into a digest, which a login sends and of which the file holds a salted hash.
 * Sessions are opened by Login, used through Require and closed by Logout, by idling or by a newer
 * login of a named user. Jobs belong to a session number and go from Start through GetStatus or
 * Cancel to a single Fetch. Time limits are tested with ManualClock, so no test has to wait.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "AppServerHarness.h"
#include "appserver/Digest.h"
#include "appserver/ErrorDocument.h"
#include "appserver/Jobs.h"
#include "appserver/PasswordHash.h"
#include "appserver/Sessions.h"

namespace {

// Gives 0 when nothing was refused and also when the refusal has no code. Other exceptions pass
// through to the test.
int64_t RefusalCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const ETaskRefused& refused) {
    return refused.Error().code.value_or(0);
  }
  return 0;
}

// A clock the test moves by hand.
struct ManualClock {
  // Held by pointer because the function from Clock() keeps its own copy of the pointer. Advance
  // is thus seen by a registry or table built earlier, and can be const since the pointer itself
  // stays the same.
  std::shared_ptr<int64_t> now = std::make_shared<int64_t>(1000000);
  MillisecondClock Clock() const {
    return [now = now] { return *now; };
  }
  void Advance(int64_t ms) const { *now += ms; }
};

std::string RefusalMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const ETaskRefused& refused) {
    return refused.Error().message;
  }
  // Contains none of the texts the tests look for, so a login that wrongly succeeds fails the
  // comparison.
  return "(not refused)";
}

TEST(UsersFile, ReadsNameHashLines) {
  test_support::ScratchFolder folder;
  // Two steps: the password becomes the digest a client sends, and that digest is hashed for the
  // file.
  const std::string ivanov = HashLoginDigest(PasswordDigest("pa:ss"));
  const std::string petrov = HashLoginDigest(PasswordDigest("другой"));
  // The file mixes both line endings with an empty line and one of spaces; the spaces around
  // "petrov" do not become part of the name.
  std::string path = folder.Make(
      "users.txt", "# accounts\r\nivanov:" + ivanov + "\r\n\n  \n petrov :" + petrov + "\n");
  std::vector<UserAccount> accounts = LoadUsersFile(path);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].name, "ivanov");
  EXPECT_EQ(accounts[0].passwordHash, ivanov);
  EXPECT_EQ(accounts[1].name, "petrov");
  EXPECT_TRUE(VerifyLoginDigest(accounts[1].passwordHash, PasswordDigest("другой")));
  EXPECT_FALSE(VerifyLoginDigest(accounts[1].passwordHash, PasswordDigest("pa:ss")));
  // Hashing the same digest twice gives different texts, so a login must be checked with
  // VerifyLoginDigest and not by comparing hashes.
  EXPECT_NE(ivanov, HashLoginDigest(PasswordDigest("pa:ss")));  // salted
  EXPECT_THROW(LoadUsersFile(folder.Make("bad.txt", "no colon here\n")), EConvertError);
  EXPECT_THROW(LoadUsersFile(folder.Path() + "/missing.txt"), EOSError);
}

TEST(UsersFile, RefusesPasswordsInTheOldFormsAndTellsHowToConvert) {
  test_support::ScratchFolder folder;
  // Besides plain text, an empty entry and the "ver3:" forms in either case, an Argon2 text that
  // lacks its salt and hash is refused when the file is loaded, not at the first login.
  for (const char* stored : {"secret", "", "ver3:2C22D5C2ED37EA03DB53FF931E7A9CF6",
                             "ver3:2c22d5c2ed37ea03db53ff931e7a9cf6", "$argon2i$v=19$m=1"}) {
    std::string path = folder.Make("old.txt", "# old\nsidorov:" + std::string(stored) + "\n");
    try {
      LoadUsersFile(path);
      ADD_FAILURE() << "accepted " << stored;
    } catch (const EConvertError& error) {
      EXPECT_NE(error.Message().find("old.txt(2)"), std::string::npos) << error.Message();
      EXPECT_NE(error.Message().find("appserver --hash-password sidorov"), std::string::npos)
          << error.Message();
    }
  }
}

TEST(SessionRegistry, NobodyAlwaysLogsInAndNamedUsersNeedTheirPassword) {
  SessionRegistry sessions({{"Ivanov", HashLoginDigest(PasswordDigest("secret"))}});
  int64_t first = sessions.Login("nobody", PasswordDigest(""), "");
  int64_t second = sessions.Login("NOBODY", PasswordDigest(""), "");
  EXPECT_GT(first, 0);
  EXPECT_NE(first, second);
  EXPECT_TRUE(sessions.IsOpen(first) && sessions.IsOpen(second));
  // Two sessions of nobody are open at this point, yet the query reports none: it answers for
  // named users.
  EXPECT_FALSE(sessions.HasOpenSession("nobody"));

  EXPECT_EQ(RefusalCode([&] { sessions.Login("nobody", PasswordDigest("x"), ""); }),
            refusal::kBadCredentials);
  EXPECT_EQ(RefusalCode([&] { sessions.Login("ivanov", PasswordDigest("wrong"), ""); }),
            refusal::kBadCredentials);
  // An unknown name gets the same code as a wrong password.
  EXPECT_EQ(RefusalCode([&] { sessions.Login("sidorov", PasswordDigest(""), ""); }),
            refusal::kBadCredentials);
  EXPECT_FALSE(sessions.HasOpenSession("ivanov"));

  int64_t named = sessions.Login("ivanov", PasswordDigest("secret"), "");
  // Names are compared without regard to case: the account is "Ivanov", the login used "ivanov".
  EXPECT_TRUE(sessions.HasOpenSession("IVANOV"));
  // A second login of the same user replaces the first session.
  int64_t again = sessions.Login("Ivanov", PasswordDigest("secret"), PasswordDigest("new"));
  EXPECT_FALSE(sessions.IsOpen(named));
  EXPECT_TRUE(sessions.IsOpen(again));
  // The third argument of the login above set a new password, so "secret" is refused from then on
  // and "new" works. An empty third argument leaves the password as it is.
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
  // Logging out twice is refused like any use of a closed session, and so is the id 0.
  EXPECT_EQ(RefusalCode([&] { sessions.Logout(id); }), refusal::kInvalidSession);
  EXPECT_EQ(RefusalCode([&] { sessions.Require(0); }), refusal::kInvalidSession);
}

TEST(SessionRegistry, IdsAreDistinctAndPositive) {
  SessionRegistry sessions({});
  std::set<int64_t> ids;
  // Nobody's sessions do not replace one another, so all 200 are open together. The set is
  // ordered, which makes its first element the smallest id.
  for (int i = 0; i < 200; ++i) ids.insert(sessions.Login("nobody", PasswordDigest(""), ""));
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_GT(*ids.begin(), 0);
}

TEST(SessionRegistry, FailedLoginsAreSlowedDownWhileOthersLogInAtOnce) {
  ManualClock clock;
  SessionRegistry sessions({{"ivanov", HashLoginDigest(PasswordDigest("secret"))},
                            {"petrov", HashLoginDigest(PasswordDigest("other"))}},
                           {}, clock.Clock());
  auto guess = [&](const std::string& password, const std::string& peer = "10.0.0.9") {
    return RefusalMessage([&] { sessions.Login("ivanov", PasswordDigest(password), "", peer); });
  };
  const std::string wrong = "Неверное имя пользователя или пароль.";
  // Four wrong passwords in a row are still examined; the fourth starts a delay of 1 s.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(guess("guess"), wrong) << i;
  // Held back now, unheard: even the right password is refused, and at once.
  EXPECT_NE(guess("secret").find("Повторите через 1 с"), std::string::npos);
  // The delay belongs to the name as well, so a change of address does not get round it.
  EXPECT_NE(guess("secret", "10.0.0.10").find("Повторите"), std::string::npos);
  // Another user from another address is served as usual.
  EXPECT_GT(sessions.Login("petrov", PasswordDigest("other"), "", "10.0.0.10"), 0);
  // ... and from the guessing address too once the delay has passed.
  clock.Advance(1000);
  EXPECT_EQ(guess("guess"), wrong);
  // Each further failure doubles the delay: 2 s now.
  clock.Advance(1999);
  // One millisecond is left and is shown as 1 s, so the time is rounded up. This refused attempt
  // does not count as a failure: 1 ms later the name is heard again.
  EXPECT_NE(guess("secret").find("Повторите через 1 с"), std::string::npos);
  clock.Advance(1);
  EXPECT_EQ(guess("guess"), wrong);
  // The sixth failure brought 4 s, and doubling from there would reach 64 s at the tenth, the
  // fourth round of this loop. Each round is heard after 60 s, which shows the cap.
  for (int i = 0; i < 20; ++i) {
    clock.Advance(60 * 1000);  // the cap: never longer than a minute
    EXPECT_EQ(guess("guess"), wrong) << i;
  }
  clock.Advance(60 * 1000);
  EXPECT_GT(sessions.Login("ivanov", PasswordDigest("secret"), "", "10.0.0.9"), 0);
  // A success starts the name afresh, but not the address that guessed so often.
  EXPECT_EQ(guess("guess", "10.0.0.11"), wrong);
  // Served at once after a single failure, because the earlier success had cleared the count of
  // the name.
  EXPECT_GT(sessions.Login("ivanov", PasswordDigest("secret"), "", "10.0.0.11"), 0);
  EXPECT_EQ(guess("guess"), wrong);
  EXPECT_NE(guess("secret").find("Повторите через 60 с"), std::string::npos);
}

TEST(SessionRegistry, WrongAnonymousPasswordsSlowDownOnlyTheirPeer) {
  ManualClock clock;
  SessionRegistry sessions({}, {}, clock.Clock());
  // An address may fail more often than one name before it is slowed down: many users
  // may share it.
  for (int i = 0; i < 21; ++i) {
    // RefusalCode serves here to catch the refusal; its result does not matter.
    RefusalCode([&] { sessions.Login("nobody", PasswordDigest("x"), "", "10.0.0.9"); });
  }
  EXPECT_NE(RefusalMessage([&] {
              sessions.Login("nobody", PasswordDigest(""), "", "10.0.0.9");
            }).find("Повторите"),
            std::string::npos);
  // The name nobody is not held back itself, or one address could shut out the anonymous users of
  // all others.
  EXPECT_GT(sessions.Login("nobody", PasswordDigest(""), "", "10.0.0.10"), 0);
}

TEST(SessionRegistry, AnIdleSessionEnds) {
  ManualClock clock;
  SessionLimits limits;
  limits.idleMs = 60 * 1000;
  SessionRegistry sessions({}, limits, clock.Clock());
  const int64_t used = sessions.Login("nobody", PasswordDigest(""), "");
  const int64_t idle = sessions.Login("nobody", PasswordDigest(""), "");
  // Both sessions began at 0. Require at 59 s renews the first, so at 60 s the other has been idle
  // for exactly the limit and is closed.
  clock.Advance(59 * 1000);
  EXPECT_NO_THROW(sessions.Require(used));  // counts as used now
  clock.Advance(1000);
  EXPECT_EQ(RefusalCode([&] { sessions.Require(idle); }), refusal::kInvalidSession);
  // For a session that has ended, the low bits come back as they were passed in, not as a full id.
  EXPECT_EQ(sessions.FindByLowBits(static_cast<uint32_t>(idle)), static_cast<uint32_t>(idle));
  EXPECT_TRUE(sessions.IsOpen(used));
  EXPECT_EQ(sessions.OpenCount(), 1u);
  clock.Advance(60 * 1000);
  EXPECT_FALSE(sessions.IsOpen(used));
  EXPECT_EQ(sessions.OpenCount(), 0u);
}

TEST(SessionRegistry, SessionsPerUserAndPerPeerAreCapped) {
  SessionLimits limits;
  limits.maxPerUser = 3;
  limits.maxPerPeer = 2;
  SessionRegistry sessions({}, limits);
  auto login = [&](const std::string& peer) {
    return sessions.Login("nobody", PasswordDigest(""), "", peer);
  };
  const int64_t first = login("10.0.0.1");
  login("10.0.0.1");
  EXPECT_NE(RefusalMessage([&] { login("10.0.0.1"); }).find("С адреса 10.0.0.1 уже открыто 2"),
            std::string::npos);
  login("10.0.0.2");
  EXPECT_NE(RefusalMessage([&] { login("10.0.0.3"); }).find("'nobody' уже открыто 3"),
            std::string::npos);
  // Frees a place under both limits, and the refused logins have taken none, so the count ends at
  // 3.
  sessions.Logout(first);
  EXPECT_GT(login("10.0.0.1"), 0);
  EXPECT_EQ(sessions.OpenCount(), 3u);
}

TEST(SessionRegistry, NobodyIsRefusedWhenAnonymousLoginIsOff) {
  SessionLimits limits;
  limits.anonymous = false;
  SessionRegistry sessions({}, limits);
  EXPECT_NE(RefusalMessage([&] {
              sessions.Login("NoBody", PasswordDigest(""), "");
            }).find("Анонимный вход (nobody) на этом сервере запрещён"),
            std::string::npos);
}

TEST(JobTable, UnfetchedResultsAreDroppedAndCappedPerSession) {
  ManualClock clock;
  // Answers are kept for a minute after the job finishes, with up to 10 characters for a session.
  JobTable jobs({60 * 1000, 10}, clock.Clock());
  const int kept = jobs.Start(5, "a", 1000, {"123456"});
  // The first job is still running, but its 6 characters count already: 6 + 6 is more than 10.
  EXPECT_EQ(RefusalCode([&] { jobs.Start(5, "b", 0, {"123456"}); }), refusal::kBadRequest);
  const int other = jobs.Start(6, "c", 0, {"123456"});  // another session has its own cap
  // At 60 s the first job has been finished for 59 s, as it ran for 1 s. One second later it
  // reaches the minute and is dropped.
  clock.Advance(1000 + 59 * 1000);
  EXPECT_TRUE(jobs.GetStatus(5, kept).Complete());
  clock.Advance(1000);  // a minute after it finished
  EXPECT_EQ(RefusalCode([&] { jobs.Fetch(5, kept); }), refusal::kUnknownJob);
  EXPECT_EQ(RefusalCode([&] { jobs.Fetch(6, other); }), refusal::kUnknownJob);
  // The dropped answers no longer count against the cap.
  const int next = jobs.Start(5, "d", 0, {"1234567890"});
  EXPECT_EQ(jobs.Fetch(5, next).text, "1234567890");
  // Each answer fills the whole 10 characters, so this Start works only because the Fetch before
  // it gave the room back.
  EXPECT_EQ(jobs.Fetch(5, jobs.Start(5, "e", 0, {"0987654321"})).text, "0987654321");
}

TEST(JobTable, ZeroDurationJobIsCompleteAndFetchedOnce) {
  JobTable jobs;
  int id = jobs.Start(5, "task", 0, {"<R/>", true, false});
  JobTable::Status status = jobs.GetStatus(5, id);
  EXPECT_TRUE(status.Complete());
  EXPECT_EQ(status.workAmount, JobTable::kWorkAmount);
  EXPECT_EQ(status.taskName, "task");
  JobTable::Answer answer = jobs.Fetch(5, id);
  EXPECT_EQ(answer.text, "<R/>");
  EXPECT_TRUE(answer.compress);
  // Fetch removes the job, so a second one finds nothing. Cancel answers false for a missing job
  // instead of refusing.
  EXPECT_EQ(RefusalCode([&] { jobs.Fetch(5, id); }), refusal::kUnknownJob);
  EXPECT_FALSE(jobs.Cancel(5, id));
}

TEST(JobTable, RunningJobCanBeCancelledButNotFetched) {
  JobTable jobs;
  // One hour, so that the job cannot finish on the real clock while the test runs.
  int id = jobs.Start(5, "task", 3600000, {"<R/>", false, true});
  EXPECT_FALSE(jobs.GetStatus(5, id).Complete());
  // A running job is refused with the code of an unknown one, but it stays in the table and can
  // still be cancelled.
  EXPECT_EQ(RefusalCode([&] { jobs.Fetch(5, id); }), refusal::kUnknownJob);
  EXPECT_TRUE(jobs.Cancel(5, id));
  EXPECT_TRUE(jobs.GetStatus(5, id).Complete());
  EXPECT_FALSE(jobs.Cancel(5, id));
  // Cancelling completes the job and puts an error document in place of its answer. The damage
  // flag given to Start is dropped with the old answer.
  JobTable::Answer answer = jobs.Fetch(5, id);
  EXPECT_TRUE(answer.text.starts_with("error:<ERROR code=\"7\">")) << answer.text;
  EXPECT_FALSE(answer.damage);
}

TEST(JobTable, JobsBelongToTheirSession) {
  JobTable jobs;
  int mine = jobs.Start(5, "a", 0, {"<A/>"});
  int other = jobs.Start(6, "b", 0, {"<B/>"});
  EXPECT_NE(mine, other);
  // A job of another session looks just like one that does not exist, for status, fetch and cancel
  // alike.
  EXPECT_EQ(RefusalCode([&] { jobs.GetStatus(6, mine); }), refusal::kUnknownJob);
  EXPECT_EQ(RefusalCode([&] { jobs.Fetch(6, mine); }), refusal::kUnknownJob);
  EXPECT_FALSE(jobs.Cancel(6, mine));
  jobs.DropSession(5);
  EXPECT_EQ(RefusalCode([&] { jobs.GetStatus(5, mine); }), refusal::kUnknownJob);
  // Dropping session 5 leaves the job of session 6 in place.
  EXPECT_EQ(jobs.Fetch(6, other).text, "<B/>");
}

}  // namespace
