#pragma once

#include <cstdint>
#include <functional>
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

// The name a master copy's server knows a metadata document by: ".tuf\\" + name.
std::string MetadataServerName(const std::string& name);

// One piece of a file from a channel that sends files in pieces (appserver's
// get_file): the bytes from the offset asked for, and whether the file ends
// with them.
struct MetadataPiece {
  std::string bytes;
  bool finished = false;
};
// Reads the piece of the server's file `serverName` from `offset`, at most
// `maxSize` bytes. Throws EMetadataNotFound when the server has no such file.
using ReadMetadataPiece =
    std::function<MetadataPiece(const std::string& serverName, uint64_t offset, uint64_t maxSize)>;

// The metadata of a master copy through such a channel: asks for the pieces
// of MetadataServerName(name) one after another until the file ends or is
// longer than the cap.
class ChunkedMetadataFetcher : public IMetadataFetcher {
 public:
  explicit ChunkedMetadataFetcher(ReadMetadataPiece read, uint64_t pieceSize = 100000);
  std::string Fetch(const std::string& name, uint64_t maxLength) override;

 private:
  ReadMetadataPiece FRead;
  uint64_t FPieceSize;
};

}  // namespace tuf
