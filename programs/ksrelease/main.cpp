// ksrelease: the publisher's tool for signed releases. It signs a master copy
// in TUF's metadata format (the folder ".tuf" at the root of the master),
// renews the timestamp, rotates keys, checks a master as a client would and
// installs a trusted root on a workstation.
//
//   ksrelease init      --master DIR --keys KEYDIR [--root-keys 3] [--threshold 2]
//   ksrelease publish   --master DIR --keys KEYDIR... [--history DIR] [--keep-releases 3]
//                       [--switch LINK]
//   ksrelease timestamp --master DIR --keys KEYDIR...
//   ksrelease rotate    --master DIR --keys KEYDIR... --new-keys KEYDIR --role ROLE...
//   ksrelease verify    --master DIR [--root FILE]
//   ksrelease trust     FILE [--user]
//
// Exit status: 0 success, 1 any failure (the reason on stderr).

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "common/tuf/MasterRelease.h"
#include "common/tuf/MetadataFetcher.h"
#include "common/tuf/TrustedRootPlace.h"
#include "common/tuf/TufError.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"
#include "platform/FileStreams.h"
#include "programs/ksrelease/KeyFolder.h"
#include "programs/ksrelease/ReleaseLink.h"
#include "programs/ksrelease/ReleaseRepository.h"

namespace {

constexpr int kFailure = 1;

// Integer division drops the part of a second: 1999999999 ns gives 1.
int64_t NowSeconds() { return platform::UnixNanosecondsNow() / 1000000000; }

// Whether a client holding `rootFile` (by default the master's first root)
// would accept the master as it stands. Prints why not.
int Verify(const std::string& master, std::string rootFile) {
  // An empty name means the option was not given; the master's own version 1 root then takes its
  // place.
  if (rootFile.empty())
    rootFile = platform::JoinPath(platform::JoinPath(master, tuf::kMetadataFolderName),
                                  tuf::RootFileName(1));
  // Differences come back as a list and are printed; an exception is left to main, which turns it
  // into the same exit status.
  const tuf::MasterVerification verification =
      tuf::VerifyMasterRelease(master, platform::ReadWholeFile(rootFile));
  const std::vector<std::string>& differences = verification.differences;
  const tuf::TrustedTargets& targets = verification.targets;
  if (!differences.empty()) {
    std::fprintf(stderr, "ksrelease: %s is not the signed release (%zu file(s) differ):\n",
                 master.c_str(), differences.size());
    for (const std::string& line : differences) std::fprintf(stderr, "  %s\n", line.c_str());
    return kFailure;
  }
  std::printf("%s: a client would accept it: %zu file(s), targets version %llu\n", master.c_str(),
              targets.Files().size(), static_cast<unsigned long long>(targets.TargetsVersion()));
  return 0;
}

}  // namespace

// Parses the whole command line first, then runs the one command given. The commands share the
// variables below, which works because no more than one is accepted per run; each passes on the
// values it needs.
int main(int argc, char** argv) {
  CLI::App app{"ksrelease: signs a master copy as a release (TUF metadata in DIR/.tuf)"};
  // Zero is allowed here so that a missing command reaches the check below, which prints the help
  // to stderr.
  app.require_subcommand(0, 1);
  std::string master, newKeys, rootFile, trustFile, switchLink;
  std::vector<std::string> keyFolders, roles;
  // An option left out keeps these values, which capture_default_str also shows in the help.
  uint64_t rootKeys = 3, threshold = 2;
  ksrelease::Lifetimes lifetimes;
  bool user = false;

  // The helpers register options that several commands share. Each option holds a reference to a
  // local of main, so those locals must outlive the parse.
  auto addMaster = [&](CLI::App* command) {
    command->add_option("--master", master, "the master copy's folder")
        ->required()
        ->check(CLI::ExistingDirectory);
  };
  // Each --keys adds to one list. Being required, it leaves at least one element, which publish
  // relies on when it takes front() for the default history folder.
  auto addKeys = [&](CLI::App* command) {
    command
        ->add_option("--keys", keyFolders,
                     "a folder of private keys (repeat for the keys of several owners)")
        ->required()
        ->check(CLI::ExistingDirectory);
  };
  // The root's lifetime is absent here because publish signs no root; init and rotate add
  // --root-days themselves.
  auto addLifetimes = [&](CLI::App* command) {
    command->add_option("--targets-days", lifetimes.targetsDays, "targets valid for (days)")
        ->capture_default_str();
    command->add_option("--snapshot-days", lifetimes.snapshotDays, "snapshot valid for (days)")
        ->capture_default_str();
    command->add_option("--timestamp-days", lifetimes.timestampDays, "timestamp valid for (days)")
        ->capture_default_str();
  };

  CLI::App* init = app.add_subcommand("init", "a new repository: keys and the first root");
  addMaster(init);
  // The folder need not exist, since CreateKey makes it. expected(1) asks for a single folder, as
  // Init takes just one.
  init->add_option("--keys", keyFolders, "the folder for the new private keys (made 0700)")
      ->required()
      ->expected(1);
  init->add_option("--root-keys", rootKeys, "how many root keys")->capture_default_str();
  init->add_option("--threshold", threshold, "how many root keys must sign")->capture_default_str();
  init->add_option("--root-days", lifetimes.rootDays, "root valid for (days)")
      ->capture_default_str();

  CLI::App* publish = app.add_subcommand(
      "publish", "hash the master and sign its files: targets, snapshot, timestamp");
  addMaster(publish);
  addKeys(publish);
  addLifetimes(publish);
  publish->add_option("--switch", switchLink,
                      "then turn the symbolic link LINK (an update server's master) to the "
                      "master folder in one rename");
  // Starts from the struct's defaults, 3 releases and level 19, which the options below replace.
  ksrelease::ReleaseRepository::PatchSettings patchSettings;
  publish->add_option("--history", patchSettings.historyFolder,
                      "where the files of the last releases are kept for patches "
                      "(default: the first --keys folder's \"history\")");
  publish
      ->add_option("--keep-releases", patchSettings.keepReleases,
                   "how many releases are kept; each changed file gets a patch from each "
                   "version they hold (0: no patches)")
      ->capture_default_str();
  // Levels outside 1 to 22 are refused while parsing, before any file is hashed.
  publish->add_option("--patch-level", patchSettings.level, "zstd level of the patches")
      ->capture_default_str()
      ->check(CLI::Range(1, 22));

  CLI::App* timestamp =
      app.add_subcommand("timestamp", "a fresh timestamp with the online key (for a timer)");
  addMaster(timestamp);
  addKeys(timestamp);
  // Only this lifetime applies, as the command signs nothing but the timestamp.
  timestamp->add_option("--timestamp-days", lifetimes.timestampDays, "timestamp valid for (days)")
      ->capture_default_str();

  CLI::App* rotate = app.add_subcommand(
      "rotate", "a new root version with new keys, signed by the old and the new root keys");
  addMaster(rotate);
  addKeys(rotate);
  // May name a folder that is not there yet; CreateKey makes it.
  rotate->add_option("--new-keys", newKeys, "the folder for the new private keys")->required();
  // An unknown role stops at the parser, before Rotate has made any key.
  rotate->add_option("--role", roles, "a role to give new keys: root, targets, snapshot, timestamp")
      ->required()
      ->check(CLI::IsMember({"root", "targets", "snapshot", "timestamp"}));
  // Rotate uses this count and threshold only when root is among the roles; otherwise they have no
  // effect.
  rotate->add_option("--root-keys", rootKeys, "how many new root keys")->capture_default_str();
  rotate->add_option("--threshold", threshold, "how many new root keys must sign")
      ->capture_default_str();
  rotate->add_option("--root-days", lifetimes.rootDays, "root valid for (days)")
      ->capture_default_str();
  // Rotate signs targets, snapshot and timestamp again, so their lifetimes apply as well.
  addLifetimes(rotate);

  CLI::App* verify =
      app.add_subcommand("verify", "whether a client would accept the master as it stands");
  addMaster(verify);
  verify->add_option("--root", rootFile, "the trusted root (default: the master's 1.root.json)")
      ->check(CLI::ExistingFile);

  CLI::App* trust = app.add_subcommand("trust", "install a trusted root on this workstation");
  trust->add_option("FILE", trustFile, "a root document (N.root.json)")
      ->required()
      ->check(CLI::ExistingFile);
  trust->add_flag("--user", user, "for this user only (no administrator rights needed)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // The call prints the message or the help. Asking for help gives 0; the parser's other codes
    // are folded into 1, to keep to the two exit statuses promised above.
    const int status = app.exit(error);
    return status == 0 ? 0 : kFailure;
  }

  if (app.get_subcommands().empty()) {
    std::fprintf(stderr, "%sksrelease: a command is required\n", app.help().c_str());
    return kFailure;
  }
  try {
    // A subcommand converts to true when it was given, so at most one branch runs.
    if (*init) {
      ksrelease::ReleaseRepository repository(master, NowSeconds(), lifetimes);
      repository.Init(keyFolders.front(), rootKeys, threshold);
      std::printf("%s: root 1 (%llu of %llu root keys), keys in %s\n",
                  repository.MetadataFolder().c_str(), static_cast<unsigned long long>(threshold),
                  static_cast<unsigned long long>(rootKeys), keyFolders.front().c_str());
    } else if (*publish) {
      // Checked before signing: a path that exists and is no link fails here, with the master
      // unchanged.
      if (!switchLink.empty()) ksrelease::RequireReleaseLink(switchLink);
      ksrelease::ReleaseRepository repository(master, NowSeconds(), lifetimes);
      // The default depends on the order of --keys: another folder first means another history,
      // without the releases recorded in the old one. KeyRing skips folders, so the history does
      // not get in the way of the keys beside it.
      if (patchSettings.historyFolder.empty())
        patchSettings.historyFolder = platform::JoinPath(keyFolders.front(), "history");
      // The temporary ring lives until Publish returns, which is as long as the signers pointing
      // into it are used.
      const auto published = repository.Publish(ksrelease::KeyRing(keyFolders), patchSettings);
      std::printf("%s: %zu file(s) signed, %zu patch(es) of %llu bytes\n",
                  repository.MetadataFolder().c_str(), published.files, published.patches,
                  static_cast<unsigned long long>(published.patchBytes));
      // Reached only after Publish has finished; if that throws, the link still points where it
      // did.
      if (!switchLink.empty()) {
        ksrelease::SwitchReleaseLink(switchLink, master);
        std::printf("%s: now the release %s\n", switchLink.c_str(), master.c_str());
      }
    } else if (*timestamp) {
      ksrelease::ReleaseRepository repository(master, NowSeconds(), lifetimes);
      repository.Timestamp(ksrelease::KeyRing(keyFolders));
      std::printf("%s: timestamp renewed\n", repository.MetadataFolder().c_str());
    } else if (*rotate) {
      ksrelease::ReleaseRepository repository(master, NowSeconds(), lifetimes);
      const uint64_t version = repository.Rotate(keyFolders, newKeys, roles, rootKeys, threshold);
      std::printf("%s: root %llu written, new keys in %s\n", repository.MetadataFolder().c_str(),
                  static_cast<unsigned long long>(version), newKeys.c_str());
    } else if (*verify) {
      // Returns its own status: differences give 1 without an exception.
      return Verify(master, rootFile);
    } else if (*trust) {
      // The flag chooses only the destination; the document is read and installed the same way.
      const std::string path = user ? tuf::UserTrustedRootPath() : tuf::MachineTrustedRootPath();
      tuf::InstallTrustedRoot(platform::ReadWholeFile(trustFile), path);
      std::printf("trusted root installed: %s\n", path.c_str());
    }
    return 0;
  } catch (const Exception& error) {
    std::fprintf(stderr, "ksrelease: %s\n", error.what());
  } catch (const std::exception& error) {
    // Errors of the standard library, such as those std::filesystem throws in SwitchReleaseLink,
    // arrive here.
    std::fprintf(stderr, "ksrelease: %s\n", error.what());
  }
  // Reached from both handlers; success has returned earlier.
  return kFailure;
}
