#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Errors.h"
#include "platform/FileQueries.h"
#include "platform/SharedLibrary.h"
#include "tests/support/ScratchFolder.h"

namespace {

using platform::SharedLibrary;

// True when the file at `path` is mapped into this process.
bool IsMapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // The path ends a maps line, so comparing the tail is enough. The length test must come first:
    // for a shorter line the subtraction would wrap and compare would throw.
    if (line.size() >= path.size() &&
        line.compare(line.size() - path.size(), path.size(), path) == 0) {
      return true;
    }
  }
  return false;
}

// Makes another folder current for the life of the object.
class CurrentFolder {
 public:
  // FOld is initialised before the body runs, so it holds the folder that was current before the
  // change.
  explicit CurrentFolder(const std::string& path) : FOld(platform::GetCurrentDir()) {
    platform::SetCurrentDir(path);
  }
  ~CurrentFolder() { platform::SetCurrentDir(FOld); }

 private:
  std::string FOld;
};

TEST(SharedLibraryTest, LoadsAFileOfAnyNameAndFindsItsExports) {
  test_support::ScratchFolder scratch;
  std::string copy = scratch / "vuruzure.dll.!!!";
  std::filesystem::copy_file(KS_FIXTURE_COM, copy);

  auto library = SharedLibrary::Load(copy);
  EXPECT_EQ(library->Path(), copy);
  EXPECT_NE(library->Symbol("DllGetClassObject"), nullptr);
  EXPECT_NE(library->FindSymbol("KsGetTypeLibInfo"), nullptr);
  EXPECT_EQ(library->FindSymbol("NoSuchExport"), nullptr);
  try {
    library->Symbol("NoSuchExport");
    FAIL() << "a missing export must throw";
  } catch (const EOSError& error) {
    EXPECT_NE(error.Message().find("NoSuchExport"), std::string::npos) << error.Message();
  }
}

TEST(SharedLibraryTest, ACopyUnderAnotherNameIsAModuleOfItsOwn) {
  test_support::ScratchFolder scratch;
  std::string copy = scratch / "x.dll.!!!";
  std::filesystem::copy_file(KS_FIXTURE_COM, copy);

  auto original = SharedLibrary::Load(KS_FIXTURE_COM);
  auto second = SharedLibrary::Load(copy);
  auto again = SharedLibrary::Load(KS_FIXTURE_COM);
  EXPECT_NE(original->Symbol("KsGetTypeLibInfo"), second->Symbol("KsGetTypeLibInfo"));
  EXPECT_EQ(original->Symbol("KsGetTypeLibInfo"), again->Symbol("KsGetTypeLibInfo"));
}

TEST(SharedLibraryTest, TheLastUnloadTakesTheModuleOutOfTheProcess) {
  test_support::ScratchFolder scratch;
  std::string copy = scratch / "unload.dll";
  std::filesystem::copy_file(KS_FIXTURE_COM, copy);

  auto first = SharedLibrary::Load(copy);
  auto second = SharedLibrary::Load(copy);
  EXPECT_TRUE(IsMapped(copy));
  first.reset();
  EXPECT_TRUE(IsMapped(copy));
  second.reset();
  EXPECT_FALSE(IsMapped(copy));
}

TEST(SharedLibraryTest, ABareNameMeansTheFileInTheCurrentFolderNeverASearch) {
  test_support::ScratchFolder scratch;
  std::filesystem::copy_file(KS_FIXTURE_COM, scratch / "Local.dll");
  CurrentFolder current(scratch.Path());

  auto library = SharedLibrary::Load("Local.dll");
  EXPECT_EQ(library->Path(), scratch / "Local.dll");
  // A system library that the loader would find on its search path.
  EXPECT_THROW(SharedLibrary::Load("libc.so.6"), EOSError);
}

TEST(SharedLibraryTest, FilesThatAreNotLibrariesFailWithTheLoadersText) {
  test_support::ScratchFolder scratch;
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {scratch.Make("text.dll", "This is not a library.\n"), ENOEXEC},
      {scratch.Make("empty.dll", ""), ENOEXEC},
      {scratch.MakeDir("folder.dll"), ENOEXEC},
      {scratch / "missing.dll", ENOENT},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.path);
    try {
      SharedLibrary::Load(item.path);
      ADD_FAILURE() << "loading must fail";
    } catch (const EOSError& error) {
      EXPECT_EQ(error.ErrorCode(), item.error);
      EXPECT_NE(error.Message().find(item.path), std::string::npos) << error.Message();
    }
  }
}

}  // namespace
