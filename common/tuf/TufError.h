#pragma once

#include <string>

#include "platform/Errors.h"

// The refusal of release metadata or of a file against it. The message is the
// one the updater shows (Russian): it names the document or file and the
// check that failed. Document() and Check() let a caller tell refusals apart
// without reading the text.
namespace tuf {

// Which check of the client workflow failed.
enum class TufCheck {
  Format,          // not a well-formed document of its role
  Missing,         // the document could not be read
  Size,            // longer than its cap or than the length its parent lists
  Signature,       // fewer valid signatures of distinct role keys than the threshold
  Version,         // not the version the parent document lists (or N+1 for a root)
  Hash,            // not the bytes (SHA-256) the parent document lists
  Rollback,        // a version lower than one accepted before
  Expired,         // past its expiry date
  TargetUnlisted,  // a file the signed targets do not name
  TargetMismatch,  // a file whose length or SHA-256 differs from its target
};

class ETufError : public Exception {
 public:
  // `subject` is the document ("timestamp.json") or the file's target path;
  // `detail` says what failed. The message is "<subject>: <detail>" under the
  // common heading.
  ETufError(std::string subject, TufCheck check, const std::string& detail);
  const char* ClassName() const override { return "ETufError"; }

  const std::string& Subject() const { return FSubject; }
  TufCheck Check() const { return FCheck; }

 private:
  std::string FSubject;
  TufCheck FCheck;
};

}  // namespace tuf
