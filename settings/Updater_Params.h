#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/XmlNode.h"
#include "settings/RegParams.h"

// Update kinds, stored in the registry as these integers.
constexpr int32_t kUpdateKindNone = 0;
constexpr int32_t kUpdateKindShare = 1;         // files from the share `Path`
constexpr int32_t kUpdateKindServer = 2;        // files from the application server
constexpr int32_t kUpdateKindAsProposed = 3;    // as the application server proposes
constexpr int32_t kUpdateKindExtendedList = 4;  // a share picked from `ExPathes`

// The updater's settings: how and from where to update. The user's choice,
// the kind the server proposed, the share path and the alternative paths
// live in the registry section "Updater" below the product's registry root
// (HKEY_CURRENT_USER); the resource description, the update server's
// connection settings and whether the server proposed a kind in this run
// live for the run only.
//
// One instance per process, owned by the global UpdaterParams and created
// by Init during start-up. Main thread only.
class TUpdaterParams : public TParams {
 public:
  // Section "Updater", ResData the built-in description, isTakedServer
  // false. Reads nothing from the registry.
  TUpdaterParams();

  // Creates the process-wide instance into UpdaterParams and loads it. Errors
  // of Load pass on.
  static void Init();

  // The built-in resource description, naming `clientExe` in upper case.
  static std::string DefaultResData(const std::string& clientExe);

  // Registry parameters; each setter writes through when the value changes.
  // `_UpdateKind` is the user's choice (3 by default).
  int32_t Get_UpdateKind() const;
  void Set_UpdateKind(int32_t value);
  int32_t ServerUpdateKind() const;
  void SetServerUpdateKind(int32_t value);
  int32_t CheckUpdate() const;
  void SetCheckUpdate(int32_t value);
  std::string Path() const;
  void SetPath(const std::string& value);
  std::string ExPathes() const;
  void SetExPathes(const std::string& value);

  // Run-only fields.
  const std::string& ResData() const { return FResData; }
  void SetResData(const std::string& value) { FResData = value; }
  const std::string& ConnectionIni() const { return FConnectionIni; }
  void SetConnectionIni(const std::string& value) { FConnectionIni = value; }
  bool isTakedServer() const { return FisTakedServer; }
  void SetisTakedServer(bool value) { FisTakedServer = value; }

  // The effective kind: ServerUpdateKind when the server proposed one in this
  // run and the user's choice is 3; otherwise the user's choice.
  int32_t UpdateKind() const;

  // The root element of ResData. A text without element fails with "XML
  // format error: root not found!\r\r" + its first 100 characters; a text
  // that does not parse fails with the parser's reason.
  XmlNode GetResData() const;

  // The NAME of every resource of the description's first RESOURCE child
  // (found ignoring case) whose REQUIRED is exactly "1", in document order.
  // With `ARequiredOnly` false every resource counts. A counted resource
  // without NAME fails with "XMLPr: XML node \"...\" has no attribute
  // \"NAME\"".
  static std::vector<std::string> GetResNames(const XmlNode& AData, bool ARequiredOnly);

  // The connection settings file of this run, loaded when it exists, with
  // every key of ConnectionIni written over it (sections and keys in text
  // order). Nothing is written to disk.
  std::unique_ptr<IniFile> CreateConnectionIniFile() const;

 protected:
  void SetDefaults() override;

 private:
  std::string FResData;
  std::string FConnectionIni;
  bool FisTakedServer = false;
};

// The process-wide instance; empty until TUpdaterParams::Init.
extern std::unique_ptr<TUpdaterParams> UpdaterParams;
