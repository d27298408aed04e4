#include "programs/VuruZure/OrbRuntime.h"

#include <omniORB4/sslContext.h>

#include <stdexcept>
#include <vector>

#include "corba/SslFileContext.h"

namespace {

// The largest GIOP message: whole files travel in one reply.
constexpr const char* kMaxMessageSize = "1073741824";
// Connections to one server that calls of several threads may hold at once.
constexpr const char* kMaxConnections = "16";

}  // namespace

OrbRuntime& OrbRuntime::Instance() {
  static OrbRuntime* runtime = new OrbRuntime;
  return *runtime;
}

void OrbRuntime::SetUseSSL(bool useSSL) {
  std::lock_guard lock(FLock);
  if (!CORBA::is_nil(FOrb) && FUseSSL != useSSL) {
    throw std::runtime_error("Настройки SSL меняются только до запуска ORB: он уже работает " +
                             std::string(FUseSSL ? "с SSL" : "без SSL") + ".");
  }
  FUseSSL = useSSL;
}

bool OrbRuntime::UseSSL() const {
  std::lock_guard lock(FLock);
  return FUseSSL;
}

void OrbRuntime::SetSslFiles(const SslFiles& files) {
  std::lock_guard lock(FLock);
  FSslFiles = files;
}

SslFiles OrbRuntime::GetSslFiles() const {
  std::lock_guard lock(FLock);
  return FSslFiles;
}

bool OrbRuntime::Started() const {
  std::lock_guard lock(FLock);
  return !CORBA::is_nil(FOrb);
}

void OrbRuntime::SetCallTimeout(int milliseconds) {
  std::lock_guard lock(FLock);
  FCallTimeout = milliseconds < 0 ? 0 : milliseconds;
  omniORB::setClientCallTimeout(static_cast<CORBA::ULong>(FCallTimeout));
}

int OrbRuntime::CallTimeout() const {
  std::lock_guard lock(FLock);
  return FCallTimeout;
}

CORBA::ORB_ptr OrbRuntime::Orb() {
  std::lock_guard lock(FLock);
  if (!CORBA::is_nil(FOrb)) return FOrb.in();
  std::vector<std::pair<std::string, std::string>> options = {
      {"giopMaxMsgSize", kMaxMessageSize},
      // Failures are reported through exceptions; the ORB's own log stays quiet.
      {"traceLevel", "0"},
      // Job threads and the update's prefetching send several calls at once; each runs on a
      // connection of its own.
      {"maxGIOPConnectionPerServer", kMaxConnections},
  };
  if (FUseSSL) {
    if (FSslFiles.CAFile.empty() || FSslFiles.CertificateFile.empty() ||
        FSslFiles.KeyFile.empty()) {
      throw std::runtime_error(
          "Для защищённого соединения нужны файл центра сертификации, файл сертификата и файл "
          "ключа.");
    }
    // The context reads its files when the ORB starts below.
    sslContext::singleton = new SslFileContext(FSslFiles.CAFile, FSslFiles.CertificateFile,
                                               FSslFiles.KeyFile, FSslFiles.KeyPassword, true);
    options.push_back({"clientTransportRule", "* ssl"});
  } else {
    options.push_back({"clientTransportRule", "* tcp"});
  }
  std::vector<const char*> table;
  for (const auto& [name, value] : options) {
    table.push_back(name.c_str());
    table.push_back(value.c_str());
  }
  table.push_back(nullptr);
  table.push_back(nullptr);
  int argc = 0;
  char* argv[] = {nullptr};
  FOrb = CORBA::ORB_init(argc, argv, "omniORB4", reinterpret_cast<const char*(*)[2]>(table.data()));
  omniORB::setClientCallTimeout(static_cast<CORBA::ULong>(FCallTimeout));
  return FOrb.in();
}
