#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/FileVersionInfo.h"
#include "platform/KnownFolders.h"
#include "platform/tools/VersionBlockWriter.h"
#include "tests/support/ScratchFolder.h"

namespace {

VersionBlockContent SampleContent() {
  VersionBlockContent content;
  content.fileVersion = {2, 48, 0, 15};
  content.productVersion = {2, 48, 1, 0};
  // The blanks and line break around the product name test trimming. The Surrogates text holds a
  // character that needs two UTF-16 units; its literal is split because b is a hex digit and would
  // otherwise join the escape before it.
  content.strings = {{"ProductName", "  Клиент  \r\n"},
                     {"FileDescription", "Updater"},
                     {"Empty", ""},
                     {"Surrogates",
                      "a\xF0\x9D\x84\x9E"
                      "b"}};
  return content;
}

// Callers pass a temporary block and query the result after it is gone, so these tests rely on the
// object holding its own data.
TFileVersionInfo FromBlock(const std::string& block) {
  TFileVersionInfo info;
  info.InitFromBlock(block);
  return info;
}

// The node at a path of child indexes below the root.
VersionNode& Child(VersionNode& root, std::initializer_list<size_t> path) {
  VersionNode* node = &root;
  // Indexing with at() turns a path that does not fit the tree into an exception instead of a
  // stray write. In the sample tree {0, 0} is the string table and {1, 0} the translation value.
  for (size_t index : path) node = &node->children.at(index);
  return *node;
}

TEST(TFileVersionInfo, ToStrJoinsTheHalves) {
  // The high 16 bits come before the dot and the low 16 after it.
  EXPECT_EQ(TFileVersionInfo::ToStr(2u << 16 | 48u), "2.48");
  EXPECT_EQ(TFileVersionInfo::ToStr(0), "0.0");
  EXPECT_EQ(TFileVersionInfo::ToStr(0xFFFFFFFFu), "65535.65535");  // unsigned halves
}

TEST(TFileVersionInfo, ReadsTheFixedPart) {
  TFileVersionInfo info = FromBlock(BuildVersionBlock(SampleContent()));
  EXPECT_FALSE(info.IsEmpty());
  EXPECT_GT(info.Size(), 0);
  EXPECT_EQ(info.GetVerStr(true), "2.48.0.15");
  EXPECT_EQ(info.GetVerStr(false), "2.48");
  TVSFixedFileInfo fixed;
  ASSERT_TRUE(info.GetFixedInfo(fixed));
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, 2u << 16 | 48u);
  // Versions are packed two numbers to a word: the file version's last pair 0, 15 gives 15, and
  // the product version's 1, 0 gives 1 << 16.
  EXPECT_EQ(fixed.dwFileVersionLS, 15u);
  EXPECT_EQ(fixed.dwProductVersionMS, 2u << 16 | 48u);
  EXPECT_EQ(fixed.dwProductVersionLS, 1u << 16);
}

TEST(TFileVersionInfo, ReadsStringsOfTheFirstTranslation) {
  TFileVersionInfo info = FromBlock(BuildVersionBlock(SampleContent()));
  EXPECT_EQ(info.GetStringValue("ProductName"), "Клиент");
  // Lookup ignores the case of the name, as the same string must come back.
  EXPECT_EQ(info.GetStringValue("productname"), "Клиент");
  EXPECT_EQ(info.GetStringValue("FileDescription"), "Updater");
  EXPECT_EQ(info.GetStringValue("Empty"), "");
  EXPECT_EQ(info.GetStringValue("Surrogates"),
            "a\xF0\x9D\x84\x9E"
            "b");
  EXPECT_EQ(info.GetStringValue("CompanyName"), "");
  EXPECT_EQ(info.GetStringValue(""), "");

  std::string translation;
  ASSERT_TRUE(info.QueryValue("\\VarFileInfo\\Translation", translation));
  // QueryValue hands back raw bytes. Read as little-endian words they are 0x0419 and 0x04E3, which
  // together form the string table key 041904e3.
  EXPECT_EQ(translation, std::string("\x19\x04\xE3\x04", 4));
}

TEST(TFileVersionInfo, UsesTheFirstLanguageOfTheTranslationTable) {
  VersionBlockContent content = SampleContent();
  content.language = 0x0409;
  content.codePage = 0x04B0;
  VersionNode root = MakeVersionInfoTree(content);
  // A second string table for another language, listed second in the translation table.
  VersionNode other = Child(root, {0, 0});
  other.key = "041904e3";
  other.children = {MakeStringNode("ProductName", "Второй")};
  // Adding a child may move the others in memory, so nodes are looked up again through Child
  // afterwards rather than kept by reference.
  Child(root, {0}).children.push_back(other);
  Child(root, {1, 0}).value += std::string("\x19\x04\xE3\x04", 4);
  // The length is stored apart from the value and must be raised by hand. Two entries of 4 bytes
  // make 8; left at 4, the second language would not be counted and the test would no longer offer
  // a choice.
  Child(root, {1, 0}).valueLength = 8;
  // Table keys compare without regard to case.
  Child(root, {0, 0}).key = "040904B0";

  TFileVersionInfo info = FromBlock(SerializeVersionNode(root));
  EXPECT_EQ(info.GetStringValue("ProductName"), "Клиент");
}

TEST(TFileVersionInfo, NoStringsWithoutAUsableTranslationTable) {
  struct Case {
    const char* name;
    void (*edit)(VersionNode& root);
  } cases[] = {
      {"no VarFileInfo", [](VersionNode& root) { root.children.pop_back(); }},
      {"translation of 3 bytes",
       [](VersionNode& root) {
         // A translation entry takes 4 bytes, so 3 cannot hold even one.
         Child(root, {1, 0}).value.resize(3);
         Child(root, {1, 0}).valueLength = 3;
       }},
      {"empty translation",
       [](VersionNode& root) {
         Child(root, {1, 0}).value.clear();
         Child(root, {1, 0}).valueLength = 0;
       }},
      {"translation to a missing table",
       [](VersionNode& root) {
         // This turns 0x0419 into 0x0409, so the lookup seeks key 040904e3 while the block only
         // has 041904e3.
         Child(root, {1, 0}).value[0] = 0x09;
       }},
      {"no StringFileInfo", [](VersionNode& root) { root.children.erase(root.children.begin()); }},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh tree, so one kind of damage cannot carry over into the next.
    VersionNode root = MakeVersionInfoTree(SampleContent());
    c.edit(root);
    TFileVersionInfo info = FromBlock(SerializeVersionNode(root));
    EXPECT_EQ(info.GetStringValue("ProductName"), "") << c.name;
    // The version must survive, since it is read from the root's fixed part without the
    // translation table.
    EXPECT_EQ(info.GetVerStr(true), "2.48.0.15") << c.name;
  }
}

TEST(TFileVersionInfo, TextValueLengthInBytesIsReadToItsZero) {
  // Some producers count a text value's bytes rather than its UTF-16 units.
  VersionNode root = MakeVersionInfoTree(SampleContent());
  VersionNode& name = Child(root, {0, 0, 0});
  // A UTF-16 unit takes two bytes, so the stored count now reaches beyond the text. Reading has to
  // stop at the terminating zero, and the string that follows must still be found.
  name.valueLength = static_cast<uint16_t>(name.value.size());
  TFileVersionInfo info = FromBlock(SerializeVersionNode(root));
  EXPECT_EQ(info.GetStringValue("ProductName"), "Клиент");
  EXPECT_EQ(info.GetStringValue("FileDescription"), "Updater");
}

TEST(TFileVersionInfo, WithoutAValidFixedPartHasNoVersion) {
  struct Case {
    const char* name;
    void (*edit)(VersionNode& root);
  } cases[] = {
      {"bad signature", [](VersionNode& root) { root.value[0] = 0; }},
      {"short fixed part",
       [](VersionNode& root) {
         // The fixed part is 13 words of 4 bytes, 52 in all, so 48 leaves it one word short. The
         // signature is still intact, which makes the length alone the reason for refusal.
         root.value.resize(48);
         root.valueLength = 48;
       }},
      {"no fixed part",
       [](VersionNode& root) {
         root.value.clear();
         root.valueLength = 0;
       }},
  };
  for (const Case& c : cases) {
    VersionNode root = MakeVersionInfoTree(SampleContent());
    c.edit(root);
    TFileVersionInfo info = FromBlock(SerializeVersionNode(root));
    TVSFixedFileInfo fixed;
    EXPECT_FALSE(info.GetFixedInfo(fixed)) << c.name;
    EXPECT_EQ(info.GetVerStr(true), "") << c.name;
    // Strings do not depend on the fixed part, so they stay readable in all three cases.
    EXPECT_EQ(info.GetStringValue("ProductName"), "Клиент") << c.name;
  }
}

TEST(TFileVersionInfo, EmptyBlockGivesEmptyResults) {
  TFileVersionInfo info;
  EXPECT_TRUE(info.IsEmpty());
  EXPECT_EQ(info.Size(), 0);
  TVSFixedFileInfo fixed;
  EXPECT_FALSE(info.GetFixedInfo(fixed));
  EXPECT_EQ(info.GetVerStr(true), "");
  EXPECT_EQ(info.GetStringValue("ProductName"), "");
  std::string value;
  EXPECT_FALSE(info.QueryValue("\\", value));
}

TEST(TFileVersionInfo, DamagedBlocksNeverFail) {
  const std::string block = BuildVersionBlock(SampleContent());
  // Cuts the block at every possible length. A value must come back whole or not at all; a
  // shortened name or version would be worse than none, as it looks valid.
  for (size_t length = 0; length < block.size(); ++length) {
    TFileVersionInfo info = FromBlock(block.substr(0, length));
    std::string version = info.GetVerStr(true);
    EXPECT_TRUE(version.empty() || version == "2.48.0.15") << length;
    std::string name = info.GetStringValue("ProductName");
    EXPECT_TRUE(name.empty() || name == "Клиент") << length;
  }
  // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 generator(11);
  for (int round = 0; round < 2000; ++round) {
    std::string damaged = block;
    for (int flips = 0; flips < 3; ++flips) {
      damaged[generator() % damaged.size()] = static_cast<char>(generator() & 0xFF);
    }
    TFileVersionInfo info = FromBlock(damaged);
    // The results are not compared, because a changed byte may fall inside the text or version
    // itself. What counts is that the calls return.
    info.GetVerStr(true);
    info.GetStringValue("ProductName");
    info.GetStringValue("FileDescription");
  }
}

TEST(TFileVersionInfo, ReadsTheBlockOfARealProgram) {
  TFileVersionInfo info(KS_VERSIONED_PROGRAM);
  ASSERT_FALSE(info.IsEmpty());
  EXPECT_EQ(info.GetVerStr(true), "2.48.0.15");
  EXPECT_EQ(info.GetVerStr(false), "2.48");
  EXPECT_EQ(info.GetStringValue("ProductName"), "Тестовая программа");
  EXPECT_EQ(info.GetStringValue("FileDescription"), "Version block fixture");
  EXPECT_EQ(info.GetStringValue("FileVersion"), "2.48.0.15");
  EXPECT_EQ(info.GetStringValue("ProductVersion"), "2.48.1.0");
  EXPECT_EQ(info.GetStringValue("OriginalFilename"), "VersionedProgram");
  EXPECT_EQ(info.GetStringValue("SpecialBuild"), "\xF0\x9D\x84\x9E clef");
  EXPECT_EQ(TFileVersionInfo::GetFileVerStr(KS_VERSIONED_PROGRAM, true), "2.48.0.15");
  EXPECT_EQ(TFileVersionInfo::GetFileVerStr(KS_VERSIONED_PROGRAM, false), "2.48");
}

TEST(TFileVersionInfo, EmptyNameMeansTheRunningProgram) {
  // This test program carries a block of its own.
  EXPECT_EQ(TFileVersionInfo::GetExeVerStr(true), "7.3.0.1");
  EXPECT_EQ(TFileVersionInfo::GetExeVerStr(false), "7.3");
  TFileVersionInfo own("");
  EXPECT_EQ(own.GetStringValue("ProductName"), "Common tests");
  // Reading by the executable's own path must lead to the same block.
  EXPECT_EQ(own.GetVerStr(true), TFileVersionInfo::GetFileVerStr(platform::ExecutablePath(), true));
}

TEST(TFileVersionInfo, FilesWithoutABlockGiveEmptyResults) {
  const test_support::ScratchFolder scratch("ks-version-info");
  const std::string& folder = scratch.Path();
  std::string text = folder + "/plain.txt";
  std::ofstream(text) << "no version here";
  std::string empty = folder + "/empty.bin";
  std::ofstream(empty).close();

  for (const std::string& path : {text, empty, folder, folder + "/missing.exe"}) {
    TFileVersionInfo info(path);
    EXPECT_TRUE(info.IsEmpty()) << path;
    EXPECT_EQ(info.GetVerStr(true), "") << path;
    EXPECT_EQ(info.GetStringValue("ProductName"), "") << path;
    EXPECT_EQ(TFileVersionInfo::GetFileVerStr(path, true), "") << path;
  }
  // Init replaces what was read before.
  TFileVersionInfo info(KS_VERSIONED_PROGRAM);
  info.Init(text);
  EXPECT_TRUE(info.IsEmpty());
}

}  // namespace
