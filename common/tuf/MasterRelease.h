#pragma once

#include <string>
#include <vector>

#include "common/tuf/TrustedTargets.h"
#include "common/tuf/TufClient.h"

// Whether a master copy as it stands is the release its metadata signs: what
// the publisher's tool and the application server check before a release
// goes out. Any thread.
namespace tuf {

struct MasterVerification {
  TrustedTargets targets;
  // One line per file that differs, naming it (CompareMasterWithTargets);
  // empty when the master is the signed release.
  std::vector<std::string> differences;
};

// True when the master has a metadata folder with a first root.
bool HasReleaseMetadata(const std::string& master);

// Runs the client workflow as a new client holding `trustedRoot` (the bytes
// of a root document) would, against the master's metadata folder, then
// compares the master's files with the signed targets. Throws ETufError
// naming the document and check when the metadata would be refused. Keeps
// nothing: the accepted metadata goes to a private scratch folder that is
// removed.
MasterVerification VerifyMasterRelease(const std::string& master, const std::string& trustedRoot,
                                       TufOptions options = {});

}  // namespace tuf
