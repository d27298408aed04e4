#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appserver/MasterFolder.h"
#include "appserver/ReleasePins.h"
#include "appserver/ServerOptions.h"
#include "appserver/UpdateSummaries.h"
#include "common/FileMask.h"
#include "common/XmlNode.h"
#include "common/protocol/ResourceDescription.h"

// The CLIENTUPDATE procedure: the updater's installation settings
// ("get_resource_description"), the comparison of a client's inventory with the master
// folder ("compare_files") and the files themselves in base64 chunks ("get_file").
// A "copy" change of compare_files carries, besides action, NAME and CRC, the master
// file's SIZE in bytes.
//
// Each session is served from one release of the master (ReleasePins), and what it fetched
// is summed up in one request log line when it ends (UpdateSummaries).
//
// Owned by the server core; shared by every request thread (Handle is thread-safe).
class ClientUpdateService {
 public:
  // Who a request comes from.
  struct Client {
    int64_t session = 0;
    std::string peer;
    std::string user;
  };

  // One get_file request for a file that exists.
  struct Chunk {
    // Equal for two requests exactly when their answers are equal (the file's path, identity,
    // change times and size, the offset and the size asked), so that an encoded answer can
    // be reused.
    std::string identity;
    std::string name;     // case-folded
    uint64_t length = 0;  // the file bytes the answer carries
    bool last = false;    // it ends the file
  };

  // Reads the files the options name (resource description, updater parameters, update
  // server settings); a file that cannot be read throws EOSError, a description that is no
  // XML the XML helpers' errors.
  explicit ClientUpdateService(const AppServerOptions& options);

  // Answers one CLIENTUPDATE task element of `client`, from the release its session is
  // pinned to. Throws ETaskRefused for an unknown action, a name outside the master folder, a
  // missing file or bad arguments.
  XmlNode Handle(const XmlNode& task, const Client& client);

  // For a get_file task whose file exists in the client's release: what the answer will be.
  // Nothing for other tasks.
  std::optional<Chunk> ChunkOf(const XmlNode& task, const Client& client);

  // A chunk was answered (from whatever kept it): counted for the client's update.
  void Sent(const Client& client, const Chunk& chunk);

  // The client's session ended: its release is let go and its update summed up.
  void SessionEnded(int64_t session);

  // Where the update lines go; set before requests are served.
  void SetSummarySink(UpdateSummaries::Sink sink) { FSummaries.SetSink(std::move(sink)); }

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

  // The master folder as configured; for looking at how it reads the disk.
  const MasterFolder& Master() const { return FPins.Configured(); }

  // The largest chunk get_file sends, whatever max_size asks.
  static constexpr int64_t kMaxChunkSize = 4 * 1024 * 1024;

 private:
  XmlNode ResourceDescriptionAnswer() const;
  XmlNode CompareFiles(const XmlNode& task, MasterFolder& master, int64_t session);
  XmlNode GetFile(const XmlNode& task, const MasterFolder& master) const;
  // The release of the client's session, its update noted as begun.
  std::shared_ptr<MasterFolder> ReleaseOf(const Client& client);
  // The real path of the master file get_file may send for `name`: inside the master and
  // covered by a mask of the description. Throws ETaskRefused (kFileRefused) otherwise.
  std::string ServableFile(const MasterFolder& master, const std::string& name) const;
  bool Covered(const std::string& name) const;

  // The resource description in force, replaced whole by a reload.
  struct Description {
    std::optional<std::string> text;    // sent only when configured
    ResourceDescription resources;      // in force for the masks
    std::vector<std::string> allMasks;  // of every resource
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
  ReleasePins FPins;
  UpdateSummaries FSummaries;
};
