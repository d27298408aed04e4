#pragma once

#include <functional>
#include <string>

// The process-wide start-up values. Start-up writes them once; everything
// else reads them afterwards. Main thread only while start-up runs.
struct TStartupValues {
  // Fixed values of this program.
  std::string ProductCode = "ZodeveVirevud";
  std::string ClientExe = "VaroRurazadivo.exe";
  std::string ConnectionIniName = "Orv2Clnt.ini";

  // Derived at start-up from the switches and the client's file version.
  std::string Prefix;          // value of /PREFIX; also the run log's prefix
  std::string RegistrySuffix;  // join(prefix, /REGNAME)
  std::string RegistryRoot;    // e.g. "\Software\Tarnel\ZodeveVirevud\7.3\"
  std::string ConnectionIniFile;
  std::string InstanceName;
  std::function<void()> ShutdownHook;
};

TStartupValues& StartupValues();
