// One updater's server update, for bench/appserver/run: the update engine of updater.exe
// (TUpdateFromServer, with its chunked get_file requests, the requests kept in flight ahead,
// base64 decoding, CRC checks and writes) brings an empty program folder up to the master
// of a running appserver, as an updater does; many of these run at once.
//
//   appserver_updater INI PROGRAM
//
// INI is a connection settings file naming the server; PROGRAM the folder to fill (created
// when missing). The session logs in as "nobody"; the updater's default resource
// description is used. Prints "file_bytes B" (the bytes of PROGRAM afterwards). The run log
// and the settings live below $XDG_DATA_HOME and $XDG_CONFIG_HOME; the script points them at
// folders of its own.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/UpdateFromServer.h"
#include "jobs/MainThread.h"
#include "jobs/NServerSession.h"
#include "launch/RunLog.h"
#include "launch/StartupValues.h"
#include "platform/Memory.h"
#include "server/NServerMain.h"
#include "settings/Updater_Params.h"
#include "ui/ApplicationMainThread.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: appserver_updater INI PROGRAM\n");
    return 2;
  }
  try {
    const std::string ini = fs::absolute(argv[1]).string();
    std::string program = fs::absolute(argv[2]).lexically_normal().string();
    fs::create_directories(program);
    if (program.back() != '/') program += '/';

    // As updater.exe's process wiring does.
    platform::RetainFreedMemory(size_t{8} << 20, size_t{16} << 20);
    InitLogPath();
    StartupValues().RegistryRoot = "\\Software\\Tarnel\\ZodeveVirevud\\bench\\";
    StartupValues().ConnectionIniFile = ini;
    TUpdaterParams::Init();
    SetMainThread(std::make_shared<ApplicationMainThread>());
    SetGlobalNServerSessionProvider([]() -> INServerSession* { return NServer(); });
    NServer()->Init(nullptr);
    NServer()->OpenNoBody();

    auto engine = std::make_shared<TUpdateFromServer>(
        program, TUpdaterParams::DefaultResData(StartupValues().ClientExe));
    engine->BeforeUpdate();
    engine->UpdateFiles(engine->GetResourceNames());
    engine->AfterUpdate();
    NServer()->Close(false);

    int64_t bytes = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(program)) {
      if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
    }
    fmt::print("file_bytes {}\n", bytes);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "appserver_updater: %s\n", error.what());
    return 1;
  }
}
