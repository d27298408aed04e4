#include "common/tuf/MetadataFetcher.h"

#include <vector>

#include "platform/Files.h"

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

}  // namespace tuf
