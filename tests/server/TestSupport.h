#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/ScratchFolder.h"

// Sets (or unsets, for nullopt) an environment variable for the lifetime of
// the object and puts the old value back afterwards.
class EnvOverride {
 public:
  EnvOverride(std::string name, const std::optional<std::string>& value) : FName(std::move(name)) {
    if (const char* old = std::getenv(FName.c_str())) FOld = old;
    if (value) {
      ::setenv(FName.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(FName.c_str());
    }
  }
  ~EnvOverride() {
    if (FOld) {
      ::setenv(FName.c_str(), FOld->c_str(), 1);
    } else {
      ::unsetenv(FName.c_str());
    }
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

// The proxy variables of the environment, cleared for one test.
struct NoEnvironmentProxy {
  EnvOverride https{"https_proxy", std::nullopt};
  EnvOverride http{"http_proxy", std::nullopt};
  EnvOverride httpsUpper{"HTTPS_PROXY", std::nullopt};
  EnvOverride all{"ALL_PROXY", std::nullopt};
  EnvOverride allLower{"all_proxy", std::nullopt};
  EnvOverride noProxy{"no_proxy", std::nullopt};
  EnvOverride noProxyUpper{"NO_PROXY", std::nullopt};
};
