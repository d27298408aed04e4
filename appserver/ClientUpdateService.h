#pragma once

#include <optional>
#include <string>

#include "appserver/MasterFolder.h"
#include "appserver/ServerOptions.h"
#include "common/XmlNode.h"

// The CLIENTUPDATE procedure: the updater's installation settings
// ("get_resource_description"), the comparison of a client's inventory with the master
// folder ("compare_files") and the files themselves in base64 chunks ("get_file").
// A "copy" change of compare_files carries, besides action, NAME and CRC, the master
// file's SIZE in bytes.
//
// Owned by the server core; shared by every request thread (Handle is thread-safe).
class ClientUpdateService {
 public:
  // Reads the files the options name (resource description, updater parameters, update
  // server settings); a file that cannot be read throws EOSError, a description that is no
  // XML the XML helpers' errors.
  explicit ClientUpdateService(const AppServerOptions& options);

  // Answers one CLIENTUPDATE task element. Throws ETaskRefused for an unknown action, a
  // name outside the master folder, a missing file or bad arguments.
  XmlNode Handle(const XmlNode& task);

  // For a get_file task whose file exists: a text that is equal for two requests exactly
  // when their answers are equal (the file's path, size and last-write time, the offset and
  // the size asked), so that an encoded answer can be reused. Nothing for other tasks.
  std::optional<std::string> AnswerIdentity(const XmlNode& task) const;

  // The largest chunk get_file sends, whatever max_size asks.
  static constexpr int64_t kMaxChunkSize = 4 * 1024 * 1024;

 private:
  XmlNode ResourceDescriptionAnswer() const;
  XmlNode CompareFiles(const XmlNode& task);
  XmlNode GetFile(const XmlNode& task) const;

  std::optional<std::string> FDescriptionText;  // sent only when configured
  XmlNode FDescription;                         // in force for the masks
  std::optional<int> FUpdateKind;
  std::optional<std::string> FShareFolder;
  std::optional<std::string> FPathsList;
  std::optional<std::string> FUpdateServerIni;
  std::optional<std::string> FUpdaterParams;
  mutable MasterFolder FMaster;
};
