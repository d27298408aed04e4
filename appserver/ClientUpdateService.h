#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appserver/MasterFolder.h"
#include "appserver/ServerOptions.h"
#include "common/FileMask.h"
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

  // Checks, before the server starts, that the configured master folder exists, can be
  // read and holds at least one file a mask of the resource description covers. Throws
  // Exception naming the folder otherwise; does nothing without a master folder.
  void VerifyMaster() const;

  // The master's files that no mask of the resource description covers (and that are
  // therefore never sent), as relative names in byte order. Throws EOSError when a folder
  // cannot be read. REQUIRES: a master folder is configured.
  std::vector<std::string> UncoveredFiles() const;

  // Reads the resource description file the options name again and puts it in force for
  // the requests that follow. Throws, keeping the one in force, when it cannot be read or
  // parsed, or when it covers no file of the master.
  void ReloadDescription(const AppServerOptions& options);

  // The master folder compared with; for looking at how it reads the disk.
  const MasterFolder& Master() const { return FMaster; }

  // The largest chunk get_file sends, whatever max_size asks.
  static constexpr int64_t kMaxChunkSize = 4 * 1024 * 1024;

 private:
  XmlNode ResourceDescriptionAnswer() const;
  XmlNode CompareFiles(const XmlNode& task);
  XmlNode GetFile(const XmlNode& task) const;
  // The real path of the master file get_file may send for `name`: inside the master and
  // covered by a mask of the description. Throws ETaskRefused (kFileRefused) otherwise.
  std::string ServableFile(const std::string& name) const;
  bool Covered(const std::string& name) const;

  // The resource description in force, replaced whole by a reload.
  struct Description {
    std::optional<std::string> text;    // sent only when configured
    XmlNode root;                       // in force for the masks
    std::vector<std::string> allMasks;  // of every resource of root
    std::vector<std::vector<TFileMask>> allMaskParts;
  };
  static std::shared_ptr<const Description> ReadDescription(const AppServerOptions& options);
  std::shared_ptr<const Description> DescriptionInForce() const;

  mutable std::mutex FDescriptionMutex;
  std::shared_ptr<const Description> FDescription;
  std::optional<int> FUpdateKind;
  std::optional<std::string> FShareFolder;
  std::optional<std::string> FPathsList;
  std::optional<std::string> FUpdateServerIni;
  std::optional<std::string> FUpdaterParams;
  mutable MasterFolder FMaster;
};
