/*
 * Picks a client file's permission bits from the file it replaces or, for a new file, from its
 * first bytes and the umask.
 */
#include "engine/NewFileMode.h"

#include "platform/FileQueries.h"
#include "platform/FileStreams.h"

bool IsExecutableContent(std::string_view head) {
  return head.starts_with(
             "\x7F"
             "ELF") ||
         head.starts_with("#!");
}

uint32_t NewFileMode(std::optional<uint32_t> replacedMode, bool executable, uint32_t creationMask) {
  if (replacedMode) return *replacedMode & 0777;
  // With umask 027, 0755 becomes 0750 and 0644 becomes 0640.
  return (executable ? 0755u : 0644u) & ~creationMask & 0777;
}

uint32_t NewFileModeFor(const std::string& path, std::optional<uint32_t> replacedMode) {
  if (replacedMode) return NewFileMode(replacedMode, false, platform::FileCreationMask());
  char head[kExecutableHeadLength];
  platform::FileReader reader(path);
  const size_t read = reader.Read(head, sizeof head);
  // The view ends at `read`, so a file shorter than the buffer exposes no uninitialised bytes.
  return NewFileMode(std::nullopt, IsExecutableContent(std::string_view(head, read)),
                     platform::FileCreationMask());
}
