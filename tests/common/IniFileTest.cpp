#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "platform/Errors.h"
#include "tests/support/ScratchFolder.h"

namespace {

using Strings = std::vector<std::string>;

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FScratch.emplace("ks-ini");
    FFolder = FScratch->Path();
  }
  void TearDown() override { FScratch.reset(); }
  std::string PathOf(const std::string& name) const { return FFolder + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(PathOf(name), std::ios::binary) << bytes;
    return PathOf(name);
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::optional<test_support::ScratchFolder> FScratch;
  std::string FFolder;
};

// Mixes CRLF, LF and lone CR endings, and repeats the Server header with inner spaces and other
// case, so that its last two keys must join the first Server section.
const char* const kSample =
    "; a comment\r\n"
    "Orphan=before any section\r\n"
    "[Server]\r\n"
    "  ServerMode = HTTP  \r\n"
    "Interactive=\r\n"
    "\r\n"
    "[HTTP]\n"
    "URL=http://host/path?a=b\n"
    "just a line\n"
    "; comment inside\n"
    "[ server ]\r"
    "ClientCompression=FALSE\r"
    "servermode=ignored duplicate\r";

TEST_F(IniFileTest, ParsesSectionsAndKeysWithoutRegardToCase) {
  IniFile ini = IniFile::FromText(kSample);
  EXPECT_EQ(ini.ReadSections(), (Strings{"Server", "HTTP"}));
  EXPECT_EQ(ini.ReadString("SERVER", "servermode", "-"), "HTTP");
  EXPECT_EQ(ini.ReadString("server", "Interactive", "-"), "");
  EXPECT_EQ(ini.ReadString("Server", "ClientCompression", "-"), "FALSE");
  EXPECT_EQ(ini.ReadString("http", "url", "-"), "http://host/path?a=b");
  EXPECT_EQ(ini.ReadString("HTTP", "missing", "fallback"), "fallback");
  EXPECT_EQ(ini.ReadString("Missing", "URL", "fallback"), "fallback");
  // Orphan stands before the first header and therefore belongs to no section, not to the one that
  // follows.
  EXPECT_EQ(ini.ReadString("Server", "Orphan", "none"), "none");
  EXPECT_TRUE(ini.SectionExists("http"));
  EXPECT_FALSE(ini.SectionExists("CORBA"));
  EXPECT_TRUE(ini.ValueExists("SERVER", "INTERACTIVE"));
  // A line without "=" is no key, although ReadSectionValues still lists it.
  EXPECT_FALSE(ini.ValueExists("HTTP", "just a line"));
}

TEST_F(IniFileTest, SectionListingsKeepTextOrder) {
  IniFile ini = IniFile::FromText(kSample);
  EXPECT_EQ(ini.ReadSection("server"),
            (Strings{"ServerMode", "Interactive", "ClientCompression", "servermode"}));
  EXPECT_EQ(ini.ReadSectionValues("HTTP"), (Strings{"URL=http://host/path?a=b", "just a line"}));
  EXPECT_EQ(ini.ReadSection("none"), Strings{});
  // The 13 lines count the blank line and the comments, and the three lines ended by a lone CR.
  // Lines keeps the outer spaces that ReadString trims.
  EXPECT_EQ(ini.Lines().size(), 13u);
  EXPECT_EQ(ini.Lines()[3], "  ServerMode = HTTP  ");
}

TEST_F(IniFileTest, AFileWithoutSectionsKeepsItsLines) {
  IniFile ini = IniFile::FromText("ServerMode=HTTP\nURL=http://x/\n\n; note\nplain\n");
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_EQ(ini.Lines(), (Strings{"ServerMode=HTTP", "URL=http://x/", "", "; note", "plain"}));
}

TEST_F(IniFileTest, WritesReplaceInPlaceOrAppend) {
  IniFile ini = IniFile::FromText("[A]\nx=1\ny=2\n[B]\nz=3\n");
  // The value changes where it stands and the key keeps its spelling: writing "X" over "x=1" gives
  // "x=10".
  ini.WriteString("a", "X", "10");
  ini.WriteString("A", "w", "4");
  ini.WriteString("C", "new", "5");
  EXPECT_EQ(ini.ReadSectionValues("A"), (Strings{"x=10", "y=2", "w=4"}));
  EXPECT_EQ(ini.ReadSections(), (Strings{"A", "B", "C"}));
  // The text comes out with CRLF and a blank line after each section, although the input had LF
  // and no blank lines.
  EXPECT_EQ(ini.GetText(),
            "[A]\r\nx=10\r\ny=2\r\nw=4\r\n\r\n[B]\r\nz=3\r\n\r\n[C]\r\nnew=5\r\n\r\n");
  ini.DeleteKey("A", "Y");
  ini.EraseSection("b");
  EXPECT_EQ(ini.ReadSections(), (Strings{"A", "C"}));
  EXPECT_EQ(ini.ReadSection("A"), (Strings{"x", "w"}));
}

// Lookups go through an index of folded names; it follows every change of the document.
TEST_F(IniFileTest, LookupsFollowErasedSectionsDeletedKeysAndRepeatedHeaders) {
  IniFile ini = IniFile::FromText("[A]\nk=1\nK=2\n[B]\nk=b\n[a]\nk=3\nm=4\n[C]\nk=c\n");
  EXPECT_EQ(ini.ReadString("a", "K", "-"), "1");  // the first line of a key wins
  EXPECT_EQ(ini.ReadString("A", "m", "-"), "4");  // a header that comes again continues
  ini.DeleteKey("A", "k");                        // every line of the key goes
  EXPECT_EQ(ini.ReadString("A", "k", "-"), "-");
  ini.WriteString("A", "k", "5");
  EXPECT_EQ(ini.ReadSectionValues("A"), (Strings{"m=4", "k=5"}));
  ini.EraseSection("B");  // the sections after it move up
  EXPECT_EQ(ini.ReadString("C", "k", "-"), "c");
  EXPECT_EQ(ini.ReadString("b", "k", "-"), "-");
  EXPECT_FALSE(ini.SectionExists("B"));
  ini.WriteString("B", "k", "again");
  EXPECT_EQ(ini.ReadSections(), (Strings{"A", "C", "B"}));
  EXPECT_EQ(ini.ReadString("b", "K", "-"), "again");
  // Names that differ in letters beyond ASCII compare alike too.
  ini.WriteString("Сервер", "Ключ", "1");
  EXPECT_EQ(ini.ReadString("СЕРВЕР", "ключ", "-"), "1");
}

TEST_F(IniFileTest, DecodesByByteOrderMark) {
  // "[S]\r\nName=Имя\r\n" in four encodings.
  const std::string utf8 = "[S]\r\nName=\xD0\x98\xD0\xBC\xD1\x8F\r\n";
  // The length is passed because the literal holds zero bytes, at which the plain constructor
  // would stop: 15 characters of two bytes make 30.
  const std::string utf16le =
      std::string("[\0S\0]\0\r\0\n\0N\0a\0m\0e\0=\0\x18\x04\x3C\x04\x4F\x04\r\0\n\0", 30);
  std::string utf16be;
  // Swapping the two bytes of each pair turns little-endian into big-endian text.
  for (size_t i = 0; i < utf16le.size(); i += 2) {
    utf16be += utf16le[i + 1];
    utf16be += utf16le[i];
  }
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"plain.ini", utf8},
      {"mark.ini", "\xEF\xBB\xBF" + utf8},
      {"le.ini", "\xFF\xFE" + utf16le},
      {"be.ini", "\xFE\xFF" + utf16be},
  };
  for (const Case& c : cases) {
    IniFile ini(Write(c.name, c.bytes));
    EXPECT_EQ(ini.ReadString("S", "Name", "-"), "Имя") << c.name;
  }
}

TEST_F(IniFileTest, TheFileIsWrittenOnlyByUpdateFileInItsOwnEncoding) {
  const std::string original = std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0", 22);
  std::string path = Write("settings.ini", original);
  IniFile ini(path);
  EXPECT_EQ(ini.FileName(), path);
  ini.WriteString("S", "k", "Новое");
  // WriteString alone must leave the bytes on disk untouched.
  EXPECT_EQ(Read(path), original);
  ini.UpdateFile();
  std::string written = Read(path);
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(IniFile(path).ReadString("S", "K", "-"), "Новое");
  // No file with this suffix may remain beside the target once the update is done.
  EXPECT_FALSE(std::filesystem::exists(path + ".writing"));
}

TEST_F(IniFileTest, AMissingFileIsAnEmptyDocumentUntilWritten) {
  std::string path = PathOf("new.ini");
  IniFile ini(path);
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  ini.WriteString("Main", "Key", "Value");
  ini.UpdateFile();
  EXPECT_EQ(Read(path), "[Main]\r\nKey=Value\r\n\r\n");
}

TEST_F(IniFileTest, AnUnboundDocumentCannotBeWritten) {
  IniFile ini = IniFile::FromText("[A]\nb=c\n");
  EXPECT_EQ(ini.FileName(), "");
  // A document made from text has an empty file name, so there is no target to write to.
  EXPECT_THROW(ini.UpdateFile(), EOSError);
}

TEST_F(IniFileTest, ATextWithoutSectionHeadersAfterSetTextReplacesEverything) {
  IniFile ini = IniFile::FromText("[A]\nb=c\n");
  // The new text has no final line break, yet its last line must count as a whole line, and
  // nothing of section A may survive.
  ini.SetText("[Z]\ny=1");
  EXPECT_EQ(ini.ReadSections(), Strings{"Z"});
  EXPECT_EQ(ini.ReadString("Z", "y", "-"), "1");
  EXPECT_EQ(ini.Lines(), (Strings{"[Z]", "y=1"}));
}

}  // namespace
