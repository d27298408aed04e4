/*
 * Tests where the trusted root file is looked for and where accepted metadata is kept. The fixture
 * points the settings variables into a scratch folder before each test, so the lookups stay away
 * from the machine's real settings, and TearDown puts the two saved variables back before the
 * folder goes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/tuf/TrustedRootPlace.h"
#include "common/tuf/TufError.h"
#include "tests/support/ScratchFolder.h"
#include "tests/tuf/TufTestRepository.h"

namespace {

namespace fs = std::filesystem;

// The machine and user places follow the settings stores: KS_HKLM_PATH moves
// the machine one, XDG_CONFIG_HOME the user one.
class TrustedRootPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FScratch.emplace("ks-trusted-root");
    FRoot = FScratch->Path();
    for (const char* name : {"KS_HKLM_PATH", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty string, so that
      // TearDown can unset it again.
      FSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // The machine root is expected beside the store: machine/trusted-root.json next to hklm.db.
    setenv("KS_HKLM_PATH", (FRoot + "/machine/hklm.db").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (FRoot + "/config").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : FSaved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    FScratch.reset();
  }
  std::optional<test_support::ScratchFolder> FScratch;
  std::string FRoot;
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST_F(TrustedRootPlaceTest, AMachineRootOverridesAUserRoot) {
  EXPECT_EQ(tuf::MachineTrustedRootPath(), FRoot + "/machine/trusted-root.json");
  EXPECT_EQ(tuf::UserTrustedRootPath(), FRoot + "/config/ZodeveVirevud/trusted-root.json");
  EXPECT_EQ(tuf::FindTrustedRoot(), std::nullopt);

  tuf_test::TestRepository repository;
  // The user root goes in first, so the later lookup shows the machine root winning over one that
  // is present.
  tuf::InstallTrustedRoot(repository.TrustedRoot(), tuf::UserTrustedRootPath());
  EXPECT_EQ(tuf::FindTrustedRoot(), tuf::UserTrustedRootPath());
  tuf::InstallTrustedRoot(repository.TrustedRoot(), tuf::MachineTrustedRootPath());
  EXPECT_EQ(tuf::FindTrustedRoot(), tuf::MachineTrustedRootPath());
}

TEST_F(TrustedRootPlaceTest, AcceptedMetadataHasAFolderPerProgramFolder) {
  setenv("XDG_DATA_HOME", (FRoot + "/data").c_str(), 1);
  const std::string first = tuf::AcceptedMetadataFolder("/opt/a");
  // rfind from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(first.rfind(FRoot + "/data/ZodeveVirevud/", 0), 0u) << first;
  // A trailing separator names the same program folder and must not lead to a second metadata
  // folder.
  EXPECT_EQ(tuf::AcceptedMetadataFolder("/opt/a/"), first);
  EXPECT_NE(tuf::AcceptedMetadataFolder("/opt/b"), first);
}

}  // namespace
