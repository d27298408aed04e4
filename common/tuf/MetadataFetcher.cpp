#include "common/tuf/MetadataFetcher.h"

#include <algorithm>
#include <vector>

#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"

namespace tuf {

const char* const kMetadataFolderName = ".tuf";

FolderMetadataFetcher::FolderMetadataFetcher(std::string folder) : FFolder(std::move(folder)) {}

std::string FolderMetadataFetcher::Fetch(const std::string& name, uint64_t maxLength) {
  // Only plain names of the metadata folder: never a path out of it.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name[0] == '.')
    throw EMetadataNotFound(name);
  const std::string path = platform::JoinPath(FFolder, name);
  std::optional<platform::FileReader> reader;
  try {
    reader.emplace(path);
  } catch (const EOSError& error) {
    if (platform::IsNotFoundError(error)) throw EMetadataNotFound(path);
    throw;
  }
  // One byte past the cap tells the caller that the document is longer.
  const uint64_t wanted = maxLength == UINT64_MAX ? maxLength : maxLength + 1;
  std::string bytes;
  std::vector<char> buffer(64 * 1024);
  while (bytes.size() < wanted) {
    size_t read = reader->Read(buffer.data(), buffer.size());
    if (read == 0) break;
    bytes.append(buffer.data(), read);
  }
  if (bytes.size() > wanted) bytes.resize(wanted);
  return bytes;
}

std::string MetadataServerName(const std::string& name) {
  return std::string(kMetadataFolderName) + "\\" + name;
}

ChunkedMetadataFetcher::ChunkedMetadataFetcher(ReadMetadataPiece read, uint64_t pieceSize)
    : FRead(std::move(read)), FPieceSize(pieceSize == 0 ? 1 : pieceSize) {}

std::string ChunkedMetadataFetcher::Fetch(const std::string& name, uint64_t maxLength) {
  const uint64_t wanted = maxLength == UINT64_MAX ? maxLength : maxLength + 1;
  const std::string serverName = MetadataServerName(name);
  std::string bytes;
  while (bytes.size() < wanted) {
    MetadataPiece piece =
        FRead(serverName, bytes.size(), std::min<uint64_t>(FPieceSize, wanted - bytes.size()));
    bytes += piece.bytes;
    // A piece that brings nothing ends the file as well: a server that never says
    // "finished" cannot keep the reader asking forever.
    if (piece.finished || piece.bytes.empty()) break;
  }
  if (bytes.size() > wanted) bytes.resize(wanted);
  return bytes;
}

}  // namespace tuf
