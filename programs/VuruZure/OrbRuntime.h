#pragma once

#include <omniORB4/CORBA.h>

#include <mutex>
#include <string>

// The files and password of a secure connection.
struct SslFiles {
  std::string CAFile;
  std::string CertificateFile;
  std::string KeyFile;
  std::string KeyPassword;
};

// The one ORB of the process, shared by every object of the library. It is set up by the
// ORB objects (SSL or not) and starts when the first proxy binds; from then on its settings
// are fixed for the life of the process, since the ORB's transports read them only once.
//
// Never destroyed (the library stays loaded for the life of the process); every member may
// be called from any thread.
class OrbRuntime {
 public:
  static OrbRuntime& Instance();

  // Turns SSL on or off for the start. Throws std::runtime_error when the ORB already runs
  // with the other setting.
  void SetUseSSL(bool useSSL);
  bool UseSSL() const;
  // The files of the secure connection, kept for the start; they change nothing once the
  // ORB runs.
  void SetSslFiles(const SslFiles& files);
  SslFiles GetSslFiles() const;

  bool Started() const;
  // The ORB, started now when it is not yet. Throws std::runtime_error when the SSL files
  // are incomplete, and the ORB's exception when it cannot start.
  CORBA::ORB_ptr Orb();

  // The limit of one remote call (0: none).
  void SetCallTimeout(int milliseconds);
  int CallTimeout() const;

 private:
  OrbRuntime() = default;

  mutable std::mutex FLock;
  CORBA::ORB_var FOrb;
  bool FUseSSL = false;
  SslFiles FSslFiles;
  int FCallTimeout = 0;
};
