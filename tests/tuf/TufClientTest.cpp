/*
 * Runs tuf::TufClient against a repository held in memory. Publish signs a release and puts its
 * documents into repository.fetcher, where a test may then tamper with them; a client reads them
 * from there and either returns the accepted targets or throws ETufError with the document and the
 * failed check. Clients built one after another share the folder FFolder, and that is how a later
 * one knows what an earlier one accepted. A refresh runs in one call, or as BeginRefresh, an
 * optional IsKnownRelease, and FinishRefresh.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "common/tuf/CanonicalJson.h"
#include "common/tuf/TufClient.h"
#include "common/tuf/TufError.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileStreams.h"
#include "platform/KnownFolders.h"
#include "tests/tuf/TufTestRepository.h"

namespace {

using testing::HasSubstr;
using tuf::TufCheck;
using tuf_test::TestRepository;

// A repository whose root wants two of three root keys, and a client
// folder of accepted metadata of its own.
class TufClientTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::random_device random;
    // The folder is named here but not created. The random number and the process id keep test
    // processes that run side by side out of each other's metadata.
    FFolder = platform::JoinPath(platform::TempFolder(),
                                 "tuf-client-" + std::to_string(random()) + "-" +
                                     std::to_string(platform::CurrentProcessId()));
    files["VaroRurazadivo.exe"] = TestRepository::File("client program", "0755");
    files["Sub/Lib.dll"] = TestRepository::File("library");
  }
  // A folder that was never created is no error for remove_all, so this also serves tests that
  // stored nothing, and the attack table calls it between its cases.
  void TearDown() override { std::filesystem::remove_all(FFolder); }

  // Builds a new client at each call, so what it remembers of earlier refreshes must come from
  // FFolder. Its clock is tuf_test::Now, from which tests also compute expiry times.
  tuf::TufClient Client() {
    tuf::TufOptions options;
    options.now = tuf_test::Now;
    return tuf::TufClient(repository.TrustedRoot(), FFolder, options);
  }
  // The numbers are versions in the order targets, snapshot, timestamp: Release(2, 1, 3) has an
  // old snapshot under a new timestamp. `files` is copied at the call, so a change to it must come
  // before.
  TestRepository::Release Release(uint64_t targets, uint64_t snapshot, uint64_t timestamp) {
    TestRepository::Release release;
    release.targets = targets;
    release.snapshot = snapshot;
    release.timestamp = timestamp;
    release.files = files;
    return release;
  }
  // The first `count` root keys, which must exist. The pointers lead into repository.keys and go
  // stale when that list changes or the repository is replaced. Two keys are just enough for the
  // root's threshold.
  std::vector<const tuf::Ed25519PrivateKey*> RootKeys(size_t count) {
    std::vector<const tuf::Ed25519PrivateKey*> signers;
    for (size_t i = 0; i < count; ++i) signers.push_back(&repository.keys.at("root")[i]);
    return signers;
  }

  TestRepository repository{3, 2};
  std::map<std::string, tuf::TargetFile> files;
  std::string FFolder;
};

TEST_F(TufClientTest, AcceptsASignedReleaseAndKeepsWhatItAccepted) {
  repository.Publish(Release(1, 1, 1));
  tuf::TrustedTargets targets = Client().Refresh(repository.fetcher);
  ASSERT_EQ(targets.Files().size(), 2u);
  const tuf::TargetFile* client = targets.Find("VaroRurazadivo.exe");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->length, 14u);
  EXPECT_EQ(client->sha256, tuf::Sha256Hex("client program"));
  EXPECT_EQ(client->Mode(), 0755u);
  // A system name (backslashes, another letter case) finds its target.
  EXPECT_EQ(targets.FindPath("sub\\LIB.DLL"), "Sub/Lib.dll");
  EXPECT_EQ(targets.Find("Sub/Other.dll"), nullptr);
  EXPECT_FALSE(targets.SnapshotUnchanged());

  // The next check of an unchanged release reads only the root probe and the
  // timestamp: snapshot and targets come from what was accepted.
  repository.fetcher.fetched.clear();
  // This is a second client, so the metadata it reuses was read back from FFolder. The request for
  // 2.root.json has to be made even when nothing changed, as it is how the client learns whether a
  // newer root exists.
  tuf::TrustedTargets again = Client().Refresh(repository.fetcher);
  EXPECT_TRUE(again.SnapshotUnchanged());
  EXPECT_EQ(again.Files().size(), 2u);
  EXPECT_EQ(repository.fetcher.fetched,
            (std::vector<std::string>{"2.root.json", "timestamp.json"}));
}

// Each attack on a client that accepted release 2: the refusal names the
// document and the failed check.
TEST_F(TufClientTest, RefusesEachAttackNamingTheDocumentAndTheCheck) {
  // The client has accepted release (2, 2, 2) before each case. A version of 1 is therefore a
  // rollback, while release 3 or 4 is a normal step forward in which the planted damage is the one
  // reason to refuse.
  struct Case {
    const char* what;
    std::function<void(TufClientTest&)> attack;
    // Where the refusal arises, which need not be the document that is old: an older snapshot is
    // refused at timestamp.json, because the timestamp states the snapshot's version, and older
    // targets are refused at snapshot.json in the same way.
    const char* document;
    TufCheck check;
    const char* message;
  } cases[] = {
      {"an older timestamp", [](TufClientTest& t) { t.repository.Publish(t.Release(2, 2, 1)); },
       "timestamp.json", TufCheck::Rollback, "версия 1 ниже принятой ранее 2"},
      {"an older snapshot", [](TufClientTest& t) { t.repository.Publish(t.Release(2, 1, 3)); },
       "timestamp.json", TufCheck::Rollback, "версия snapshot.json 1 ниже принятой ранее 2"},
      {"older targets", [](TufClientTest& t) { t.repository.Publish(t.Release(1, 3, 3)); },
       "snapshot.json", TufCheck::Rollback, "версия targets.json 1 ниже принятой ранее 2"},
      {"an expired timestamp",
       [](TufClientTest& t) {
         auto release = t.Release(3, 3, 3);
         release.timestampExpires = tuf_test::kPast;
         t.repository.Publish(release);
       },
       "timestamp.json", TufCheck::Expired, "срок действия истёк"},
      {"an expired snapshot",
       [](TufClientTest& t) {
         auto release = t.Release(3, 3, 3);
         release.snapshotExpires = tuf_test::kPast;
         t.repository.Publish(release);
       },
       "snapshot.json", TufCheck::Expired, "срок действия истёк"},
      {"expired targets",
       [](TufClientTest& t) {
         auto release = t.Release(3, 3, 3);
         release.targetsExpires = tuf_test::kPast;
         t.repository.Publish(release);
       },
       "targets.json", TufCheck::Expired, "срок действия истёк"},
      {"targets of another release than the snapshot names (hash listed)",
       [](TufClientTest& t) {
         t.repository.Publish(t.Release(4, 4, 4));
         // A copy, because the next Publish overwrites targets.json. The targets of release 4 are
         // properly signed, so the signature does not give them away; the hash that snapshot 3
         // lists does.
         const std::string other = t.repository.fetcher.documents["targets.json"];
         t.repository.Publish(t.Release(3, 3, 3));
         t.repository.fetcher.documents["targets.json"] = other;
       },
       "targets.json", TufCheck::Hash, "SHA-256 не тот, что указан в snapshot.json"},
      {"targets of another release than the snapshot names (version only)",
       [](TufClientTest& t) {
         auto release = t.Release(4, 4, 4);
         t.repository.Publish(release);
         const std::string other = t.repository.fetcher.documents["targets.json"];
         release = t.Release(3, 3, 3);
         // With no hash listed, the version is what remains to tell the two apart: the snapshot
         // names 3 and the document says 4.
         release.listHashes = false;
         t.repository.Publish(release);
         t.repository.fetcher.documents["targets.json"] = other;
       },
       "targets.json", TufCheck::Version, "версия 4 не та, что указана в snapshot.json (3)"},
      {"a timestamp over its size cap",
       [](TufClientTest& t) {
         t.repository.Publish(t.Release(3, 3, 3));
         // Trailing spaces leave the JSON and its signature good, so the size is the sole fault:
         // 20000 more bytes exceed the cap of 16384.
         t.repository.fetcher.documents["timestamp.json"] += std::string(20000, ' ');
       },
       "timestamp.json", TufCheck::Size, "размер больше допустимого (16384 байт)"},
      {"targets longer than the snapshot lists",
       [](TufClientTest& t) {
         t.repository.Publish(t.Release(3, 3, 3));
         // Two extra bytes change the hash as well, but the length is checked first, so the
         // expected refusal is Size and not Hash.
         t.repository.fetcher.documents["targets.json"] += "  ";
       },
       "targets.json", TufCheck::Size, "длиннее указанной длины"},
      {"a timestamp without signatures",
       [](TufClientTest& t) {
         t.repository.Publish(t.Release(3, 3, 3));
         tuf::Envelope envelope =
             tuf::ParseEnvelope("timestamp.json", t.repository.fetcher.documents["timestamp.json"]);
         // The signed part stays as published and goes out again with an empty list of signers, so
         // no content check can fail before the signature check.
         t.repository.fetcher.documents["timestamp.json"] =
             tuf::SignDocument(envelope.signedPart, {});
       },
       "timestamp.json", TufCheck::Signature, "подписей ключей роли timestamp"},
      {"targets signed by a key the root does not know",
       [](TufClientTest& t) {
         t.repository.Publish(t.Release(3, 3, 3));
         tuf::Envelope envelope =
             tuf::ParseEnvelope("targets.json", t.repository.fetcher.documents["targets.json"]);
         const tuf::Ed25519PrivateKey stranger = tuf::Ed25519PrivateKey::Generate();
         // The snapshot lists the forged document, so only the signature check can stop it.
         t.repository.fetcher.documents["targets.json"] =
             tuf::SignDocument(envelope.signedPart, {&stranger});
         auto release = t.Release(3, 3, 3);
         release.listHashes = false;
         // Saved before the second Publish, which puts the repository's own targets.json back.
         // That Publish is there for its snapshot without hashes; a listed hash would stop the
         // forged document before its signature was looked at.
         const std::string forged = t.repository.fetcher.documents["targets.json"];
         t.repository.Publish(release);
         t.repository.fetcher.documents["targets.json"] = forged;
       },
       "targets.json", TufCheck::Signature, "которого у роли нет"},
      {"a damaged signature on the snapshot",
       [](TufClientTest& t) {
         auto release = t.Release(3, 3, 3);
         // Otherwise the hash in the timestamp would catch the changed snapshot before its
         // signature was checked.
         release.listHashes = false;
         t.repository.Publish(release);
         std::string& snapshot = t.repository.fetcher.documents["snapshot.json"];
         // 8 is the length of `"sig": "`, so this is the first digit of the signature. The next
         // line swaps it for another hex digit, which keeps the text well formed.
         const size_t sig = snapshot.find("\"sig\": \"") + 8;
         snapshot[sig] = snapshot[sig] == '0' ? '1' : '0';
       },
       "snapshot.json", TufCheck::Signature, "0 из 1"},
      {"one targets key listed under two key ids to reach a threshold of two",
       [](TufClientTest& t) {
         tuf::RootMetadata& root = t.repository.root;
         const std::string id = root.roles["targets"].keyids[0];
         const std::string alias(64, 'f');
         // The same public key now stands under a second id that is not its hash.
         root.keys[alias] = root.keys[id];
         root.roles["targets"] = tuf::RoleKeys{{id, alias}, 2};
         // Signed with two old root keys, so the client accepts this root and goes on to the
         // targets, where the case is decided.
         t.repository.PublishRoot(t.RootKeys(2));
         auto release = t.Release(3, 3, 3);
         release.listHashes = false;
         t.repository.Publish(release);
         std::string& targets = t.repository.fetcher.documents["targets.json"];
         const nlohmann::json signedPart = tuf::ParseEnvelope("targets.json", targets).signedPart;
         // One signature over the canonical bytes, listed below under both ids. A count of ids
         // would give 2 of 2; the expected "1 из 2" shows that the key counts once.
         const std::string sig =
             t.repository.keys.at("targets")[0].SignHex(tuf::CanonicalJson(signedPart));
         targets =
             nlohmann::json{
                 {"signatures", {{{"keyid", id}, {"sig", sig}}, {{"keyid", alias}, {"sig", sig}}}},
                 {"signed", signedPart}}
                 .dump();
       },
       "targets.json", TufCheck::Signature, "1 из 2"},
      {"a new root signed by one of the two old root keys needed",
       [](TufClientTest& t) {
         // Has to run before the next line: it moves the current root keys to `retired`, from
         // which one signs the new root. That is 1 of the 2 signatures the old root asks for.
         t.repository.NewKey("root", true);
         t.repository.PublishRoot({&t.repository.retired.at("root")[0]});
       },
       "2.root.json", TufCheck::Signature, "роли root версии 1 корня: 1 из 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the metadata the case before left in FFolder; together with the new repository, whose
    // keys are new too, this keeps the cases independent of their order.
    TearDown();
    repository = TestRepository(3, 2);
    repository.Publish(Release(2, 2, 2));
    ASSERT_NO_THROW(Client().Refresh(repository.fetcher));
    c.attack(*this);
    try {
      Client().Refresh(repository.fetcher);
      // Reached when Refresh returns without throwing, which would mean the tampered release got
      // through.
      ADD_FAILURE() << "accepted";
    } catch (const tuf::ETufError& error) {
      EXPECT_EQ(error.Subject(), c.document);
      EXPECT_EQ(error.Check(), c.check);
      EXPECT_THAT(error.Message(), HasSubstr(std::string(": ") + c.document + ": "));
      EXPECT_THAT(error.Message(), HasSubstr(c.message));
    }
  }
}

TEST_F(TufClientTest, FollowsRootRotationsOneAndTwoVersionsAhead) {
  repository.Publish(Release(1, 1, 1));
  ASSERT_NO_THROW(Client().Refresh(repository.fetcher));
  // The first pass takes the root from version 1 to 2, the second from 2 to 4, so the second
  // refresh has to follow two new roots in a row.
  for (uint64_t steps : {1, 2}) {
    SCOPED_TRACE(steps);
    for (uint64_t step = 0; step < steps; ++step) {
      // New root keys, and new keys of every other role with them.
      std::vector<tuf::Ed25519PrivateKey> old;
      // The old keys are moved out before the list is cleared because they must still sign below:
      // the client accepts a new root when enough keys of the root before it have signed.
      for (tuf::Ed25519PrivateKey& key : repository.keys.at("root")) old.push_back(std::move(key));
      repository.keys["root"].clear();
      // Drops the old ids from the role, so the new root names the three new keys alone.
      repository.root.roles["root"].keyids.clear();
      for (int i = 0; i < 3; ++i) repository.NewKey("root", false);
      for (const char* role : {"timestamp", "snapshot", "targets"}) repository.NewKey(role, true);
      // Comes after all the key changes, so that the published root already lists them. Two old
      // keys meet the old threshold of two.
      repository.PublishRoot({&old[0], &old[1]});
    }
    // Using the root's version for the release gives 2 and then 4, each above what was accepted
    // before, so no rollback check gets in the way.
    const uint64_t version = repository.root.version;
    repository.Publish(Release(version, version, version));
    tuf::TufClient client = Client();
    tuf::TrustedTargets targets = client.Refresh(repository.fetcher);
    EXPECT_EQ(client.Root().version, version);
    EXPECT_EQ(targets.TargetsVersion(), version);
  }
}

TEST_F(TufClientTest, RecoversFromAFastForwardWhenTheTimestampKeyIsRotated) {
  // A stolen timestamp key signed version 50; the publisher rotates the key
  // and starts again from version 1.
  repository.Publish(Release(1, 1, 50));
  ASSERT_NO_THROW(Client().Refresh(repository.fetcher));
  repository.NewKey("timestamp", true);
  repository.PublishRoot(RootKeys(2));
  // Timestamp version 1 is below the accepted 50 and would be a rollback under the old key. It
  // passes because the new root names another timestamp key, which makes the client forget the old
  // version.
  repository.Publish(Release(2, 2, 1));
  EXPECT_EQ(Client().Refresh(repository.fetcher).TargetsVersion(), 2u);
}

TEST_F(TufClientTest, RefusesAnExpiredRootAndACappedChain) {
  repository.root.expires = tuf_test::kPast;
  // Published after the expiry was changed, so version 2 carries the past date while version 1,
  // which the client starts from, does not.
  repository.PublishRoot(RootKeys(2));
  repository.Publish(Release(1, 1, 1));
  try {
    Client().Refresh(repository.fetcher);
    ADD_FAILURE() << "accepted";
  } catch (const tuf::ETufError& error) {
    EXPECT_EQ(error.Subject(), "2.root.json");
    EXPECT_EQ(error.Check(), TufCheck::Expired);
  }
  // Past the cap, further roots are not read in this refresh.
  repository.root.expires = tuf_test::kFuture;
  // Makes versions 3, 4 and 5, all valid. The expired version 2 does not block the way: a client
  // may pass through it to a later root.
  for (int i = 0; i < 3; ++i) repository.PublishRoot(RootKeys(2));
  tuf::TufOptions options;
  options.now = tuf_test::Now;
  options.limits.maxRootRotations = 2;
  tuf::TufClient client(repository.TrustedRoot(), FFolder, options);
  client.Refresh(repository.fetcher);
  // The refused refresh had already reached version 2, so a cap of 2 leads to 4. The next refresh
  // of the same client counts anew and reaches 5.
  EXPECT_EQ(client.Root().version, 4u);
  client.Refresh(repository.fetcher);
  EXPECT_EQ(client.Root().version, 5u);
}

TEST_F(TufClientTest, ChecksFilesAgainstTheirTargets) {
  repository.Publish(Release(1, 1, 1));
  const tuf::TrustedTargets targets = Client().Refresh(repository.fetcher);
  const std::string file = platform::JoinPath(
      platform::TempFolder(), "tuf-check-" + std::to_string(platform::CurrentProcessId()));
  // "librarY" has the same 7 bytes in length as "library", so the hash has to find it; "client" is
  // caught by its length, 6 against 14. An empty `refusal` means the file must pass.
  struct Case {
    const char* name;
    const char* content;
    std::optional<TufCheck> refusal;
    const char* message;
  } cases[] = {
      {"Sub\\Lib.dll", "library", std::nullopt, ""},
      {"Sub\\Lib.dll", "librarY", TufCheck::TargetMismatch,
       "Sub\\Lib.dll: содержимое не совпадает с подписанным (SHA-256)"},
      {"VaroRurazadivo.exe", "client", TufCheck::TargetMismatch, "длина 6 вместо подписанной 14"},
      {"Orv2Clnt.ini", "[server]", TufCheck::TargetUnlisted,
       "Orv2Clnt.ini: файла нет в подписанном списке файлов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::WriteWholeFile(file, c.content);
    try {
      // The target is looked up by c.name; the path of the temporary file plays no part, so one
      // file can serve all the cases.
      tuf::CheckTargetFile(targets, c.name, file);
      EXPECT_FALSE(c.refusal);
    } catch (const tuf::ETufError& error) {
      // An error never equals an empty `refusal`, so a good file that is refused fails here, just
      // as a bad file that passes fails at the check above.
      EXPECT_EQ(error.Check(), c.refusal);
      EXPECT_THAT(error.Message(), HasSubstr(c.message));
    }
  }
  platform::DeleteFile(file);
}

// A release accepted before is known again only while everything that names
// it is the same: any change sends the refresh on to the targets.
TEST_F(TufClientTest, KnowsAnAcceptedReleaseAgainOnlyWhileNothingNamingItChanged) {
  struct Case {
    const char* what;
    // Changes the repository, the kept metadata or the identity recorded.
    std::function<void(TufClientTest&, tuf::ReleaseIdentity&)> change;
    // False is no refusal: the client then has to go through the snapshot and targets, and in
    // these cases FinishRefresh still ends with an accepted release.
    bool known;
    uint64_t targetsAfter;  // the version FinishRefresh accepts then
  } cases[] = {
      {"nothing", [](TufClientTest&, tuf::ReleaseIdentity&) {}, true, 1},
      {"a newer timestamp naming the same snapshot",
       [](TufClientTest& t, tuf::ReleaseIdentity&) { t.repository.Publish(t.Release(1, 1, 2)); },
       true, 1},
      {"a newer snapshot on the server",
       [](TufClientTest& t, tuf::ReleaseIdentity&) { t.repository.Publish(t.Release(1, 2, 2)); },
       false, 1},
      {"newer targets on the server",
       [](TufClientTest& t, tuf::ReleaseIdentity&) {
         // Added before Release copies `files`. The entry outlives this case, so the loop below
         // erases it again.
         t.files["Sub/New.dll"] = TestRepository::File("a new library");
         t.repository.Publish(t.Release(2, 2, 2));
       },
       false, 2},
      {"other bytes kept as the accepted targets",
       [](TufClientTest& t, tuf::ReleaseIdentity&) {
         // Of the same length, as the snapshot lists it.
         const std::string path = platform::JoinPath(t.FFolder, "targets.json");
         std::string bytes = platform::ReadWholeFile(path);
         // Swapping a space for a tab keeps the length and the meaning of the JSON, so a
         // comparison of the hash is what notices the change.
         bytes[bytes.find(' ')] = '\t';
         platform::WriteWholeFile(path, bytes);
       },
       false, 1},
      {"the kept targets gone",
       [](TufClientTest& t, tuf::ReleaseIdentity&) {
         platform::DeleteFile(platform::JoinPath(t.FFolder, "targets.json"));
       },
       false, 1},
      {"a record of another installed root",
       [](TufClientTest&, tuf::ReleaseIdentity& known) {
         // Ties the record to the root the client was installed with; a record made under another
         // one must not count, even if its versions match.
         known.anchorSha256 = tuf::Sha256Hex("another root");
       },
       false, 1},
      {"a record of another root version",
       [](TufClientTest&, tuf::ReleaseIdentity& known) { known.rootVersion = 2; }, false, 1},
      {"a record of other targets",
       [](TufClientTest&, tuf::ReleaseIdentity& known) {
         known.targetsSha256 = tuf::Sha256Hex("other targets");
       },
       false, 1},
      {"a record whose targets have expired",
       [](TufClientTest&, tuf::ReleaseIdentity& known) { known.targetsExpires = tuf_test::Now(); },
       false, 1},
      {"a rotated root",
       [](TufClientTest& t, tuf::ReleaseIdentity&) { t.repository.PublishRoot(t.RootKeys(2)); },
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    repository = TestRepository(3, 2);
    files.erase("Sub/New.dll");
    // The folder holds what the last case accepted, or what it damaged, and would otherwise decide
    // the outcome of this one.
    std::filesystem::remove_all(FFolder);
    repository.Publish(Release(1, 1, 1));
    tuf::ReleaseIdentity known;
    {
      // The first client ends with this block, before the change is made. What the second one
      // learns comes from FFolder and from the record `known`.
      tuf::TufClient first = Client();
      first.BeginRefresh(repository.fetcher);
      // Nothing was accepted before: no release is known yet.
      tuf::ReleaseIdentity none;
      EXPECT_FALSE(first.IsKnownRelease(none));
      ASSERT_EQ(first.FinishRefresh(repository.fetcher).TargetsVersion(), 1u);
      // The record can be taken once FinishRefresh has succeeded; before that AcceptedRelease
      // throws std::logic_error.
      known = first.AcceptedRelease();
    }
    EXPECT_EQ(known.targetsVersion, 1u);
    EXPECT_EQ(known.snapshotVersion, 1u);
    EXPECT_EQ(known.rootVersion, 1u);
    EXPECT_EQ(known.targetsExpires, tuf::ParseExpires("", tuf_test::kFuture));
    EXPECT_EQ(known.targetsSha256,
              tuf::Sha256Hex(platform::ReadWholeFile(platform::JoinPath(FFolder, "targets.json"))));
    c.change(*this, known);
    tuf::TufClient client = Client();
    client.BeginRefresh(repository.fetcher);
    // Asked between the two halves of the refresh: BeginRefresh has settled the root and
    // timestamp, and the targets have not been gone through yet. FinishRefresh runs even for a
    // known release, to show that both answers lead to the right targets.
    EXPECT_EQ(client.IsKnownRelease(known), c.known);
    const tuf::TrustedTargets targets = client.FinishRefresh(repository.fetcher);
    EXPECT_EQ(targets.TargetsVersion(), c.targetsAfter);
  }
}

TEST_F(TufClientTest, KnowsNoReleaseWhoseTargetsExpiredAndRefusesThemThen) {
  auto release = Release(1, 1, 1);
  // The first client sees 60 seconds left and accepts. The second one's clock runs 120 seconds
  // ahead, so for it the same targets are 60 seconds past their end.
  release.targetsExpires = tuf::FormatExpires(tuf_test::Now() + 60);
  repository.Publish(release);
  tuf::ReleaseIdentity known;
  {
    tuf::TufClient first = Client();
    first.Refresh(repository.fetcher);
    known = first.AcceptedRelease();
  }
  tuf::TufOptions later;
  later.now = [] { return tuf_test::Now() + 120; };
  tuf::TufClient client(repository.TrustedRoot(), FFolder, later);
  // Does not throw, since the timestamp is still valid at the later time; the targets alone have
  // expired, and that shows in the two steps after this one.
  client.BeginRefresh(repository.fetcher);
  EXPECT_FALSE(client.IsKnownRelease(known));
  try {
    client.FinishRefresh(repository.fetcher);
    ADD_FAILURE() << "accepted";
  } catch (const tuf::ETufError& error) {
    EXPECT_EQ(error.Subject(), "targets.json");
    EXPECT_EQ(error.Check(), TufCheck::Expired);
  }
}

TEST_F(TufClientTest, FinishesOnlyABegunRefresh) {
  repository.Publish(Release(1, 1, 1));
  tuf::TufClient client = Client();
  EXPECT_THROW(client.FinishRefresh(repository.fetcher), std::logic_error);
  EXPECT_THROW(client.AcceptedRelease(), std::logic_error);
  client.BeginRefresh(repository.fetcher);
  client.FinishRefresh(repository.fetcher);
  // One BeginRefresh allows one FinishRefresh; the second call needs a new start.
  EXPECT_THROW(client.FinishRefresh(repository.fetcher), std::logic_error);
}

TEST_F(TufClientTest, DropsAcceptedMetadataWhenAnotherRootIsInstalled) {
  repository.Publish(Release(5, 5, 5));
  ASSERT_NO_THROW(Client().Refresh(repository.fetcher));
  // A new repository (another installed root) starts again from version 1.
  repository = TestRepository(3, 2);
  repository.Publish(Release(1, 1, 1));
  // Version 1 after an accepted 5 would be a rollback. Client() now starts from the new
  // repository's root while FFolder is unchanged, so success shows that the old metadata was
  // dropped along with the old root.
  EXPECT_EQ(Client().Refresh(repository.fetcher).TargetsVersion(), 1u);
}

TEST_F(TufClientTest, TrustsNoRootPlantedAmongTheAcceptedMetadata) {
  repository.Publish(Release(1, 1, 1));
  ASSERT_NO_THROW(Client().Refresh(repository.fetcher));
  // Someone who may write the folder of accepted metadata puts a root of his own keys
  // there and serves a release signed with them.
  TestRepository attacker(1, 1);
  // Matches the planted file name, 2.root.json, the next version the client would look for after
  // its own root.
  attacker.root.version = 2;
  platform::WriteWholeFile(platform::JoinPath(FFolder, "2.root.json"),
                           attacker.Sign(tuf::ToJson(attacker.root), "root"));
  attacker.Publish(Release(5, 5, 5));
  attacker.fetcher.documents.erase("1.root.json");
  try {
    // The client still starts from the real repository's root; just the documents come from the
    // other one.
    Client().Refresh(attacker.fetcher);
    ADD_FAILURE() << "accepted";
  } catch (const tuf::ETufError& error) {
    // A refusal at the timestamp shows that the planted root was passed over: under its keys this
    // timestamp would have verified, under the real root's keys it does not.
    EXPECT_EQ(error.Subject(), "timestamp.json");
    EXPECT_EQ(error.Check(), TufCheck::Signature);
  }
}

TEST_F(TufClientTest, RefusesAnInstalledRootThatIsNotSelfSigned) {
  tuf::RootMetadata root = repository.root;
  // A complete root with an empty signature list, so the missing signatures are the one thing
  // wrong with it. The constructor already refuses it, before any refresh.
  const std::string unsigned_root = tuf::SignDocument(tuf::ToJson(root), {});
  EXPECT_THROW(tuf::TufClient(unsigned_root, FFolder), tuf::ETufError);
  EXPECT_THROW(tuf::TufClient("{}", FFolder), tuf::ETufError);
}

}  // namespace
