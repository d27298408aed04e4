#pragma once

#include <cstdint>
#include <string>

#include "platform/Errors.h"

// Where the client workflow reads release metadata from: a share folder, the
// application server's file channel, a test. Implementations are owned by
// the caller of the workflow and used from its thread only.
namespace tuf {

// Thrown by a fetcher when the document does not exist at the source (as
// opposed to a source that cannot be read, which throws whatever it throws).
// The workflow takes it as the end of the root chain.
class EMetadataNotFound : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EMetadataNotFound"; }
};

class IMetadataFetcher {
 public:
  virtual ~IMetadataFetcher() = default;
  // The bytes of the metadata document `name` ("timestamp.json",
  // "3.root.json"). Returns at most `maxLength` + 1 bytes: a longer document
  // may be cut there, which the caller refuses by its length. Throws
  // EMetadataNotFound when there is no such document.
  virtual std::string Fetch(const std::string& name, uint64_t maxLength) = 0;
};

// The metadata folder of a master copy on disk ("<master>/.tuf").
class FolderMetadataFetcher : public IMetadataFetcher {
 public:
  explicit FolderMetadataFetcher(std::string folder);
  std::string Fetch(const std::string& name, uint64_t maxLength) override;

 private:
  std::string FFolder;
};

// The metadata folder's name at the root of a master copy.
extern const char* const kMetadataFolderName;  // ".tuf"

}  // namespace tuf
