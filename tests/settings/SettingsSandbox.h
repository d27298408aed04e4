#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launch/StartupValues.h"
#include "platform/Registry.h"
#include "tests/support/ScratchFolder.h"

namespace settings_test {

// The registry root the tests use, as start-up computes it for version 7.3.
inline const std::string kRoot = "\\Software\\Tarnel\\ZodeveVirevud\\7.3\\";

// A test whose registry hives live in a temporary folder of its own: sets
// XDG_CONFIG_HOME and KS_HKLM_PATH there and the start-up registry root, and
// puts everything back (and removes the folder) afterwards.
class SettingsSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    FScratch.emplace("ks-settings");
    FFolder = FScratch->Path();
    for (const char* name : {"XDG_CONFIG_HOME", "KS_HKLM_PATH"}) {
      const char* value = getenv(name);
      FSavedEnv.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", (FFolder + "/config").c_str(), 1);
    setenv("KS_HKLM_PATH", (FFolder + "/machine/hklm.db").c_str(), 1);
    FSavedStartup = StartupValues();
    StartupValues().RegistryRoot = kRoot;
    StartupValues().ConnectionIniFile = FFolder + "/Orv2Clnt.ini";
  }

  void TearDown() override {
    StartupValues() = FSavedStartup;
    for (const auto& [name, value] : FSavedEnv) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    FScratch.reset();
  }

  const std::string& Folder() const { return FFolder; }

  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    std::string path = FFolder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string ReadFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The value as stored, read directly from the store.
  static std::optional<platform::RegValue> StoredValue(
      const std::string& path, const std::string& name,
      platform::RegistryHive hive = platform::RegistryHive::CurrentUser) {
    auto key = platform::RegistryKey::Open(hive, path, platform::kKeyRead, false);
    if (!key) return std::nullopt;
    return key->ReadValue(name);
  }

  // Writes a value directly into the store.
  static void StoreValue(const std::string& path, const std::string& name,
                         const platform::RegValue& value,
                         platform::RegistryHive hive = platform::RegistryHive::CurrentUser) {
    platform::RegistryKey::Open(hive, path, platform::kKeyAllAccess, true)->WriteValue(name, value);
  }

  static platform::RegValue DWord(uint32_t value) {
    return {platform::RegValueKind::DWord, platform::RegDWordData(value)};
  }
  static platform::RegValue Str(const std::string& text) {
    return {platform::RegValueKind::String, platform::RegStringData(text)};
  }

 private:
  std::optional<test_support::ScratchFolder> FScratch;
  std::string FFolder;
  std::vector<std::pair<std::string, std::optional<std::string>>> FSavedEnv;
  TStartupValues FSavedStartup;
};

}  // namespace settings_test
