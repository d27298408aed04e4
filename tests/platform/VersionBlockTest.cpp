#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/KnownFolders.h"
#include "platform/VersionBlock.h"
#include "platform/tools/VersionBlockWriter.h"
#include "tests/support/ScratchFolder.h"

namespace {

using test_support::ScratchFolder;
using test_support::Slurp;

// Writes a little-endian number of `width` bytes at `at`, growing the buffer as needed.
void Poke(std::string& bytes, size_t at, uint64_t value, int width) {
  // Growth fills with zeros and never shrinks the buffer, so fields can be written in any order.
  if (bytes.size() < at + width) bytes.resize(at + width, '\0');
  // The shift binds tighter than the mask, so this takes byte i of the value: 0x5A4D with width 2
  // is stored as 4D 5A, the letters "MZ".
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

std::string SampleBlock() {
  VersionBlockContent content;
  content.fileVersion = {3, 1, 4, 1};
  content.strings = {{"ProductName", "Sample"}};
  return BuildVersionBlock(content);
}

// A section of a hand-made ELF file.
struct ElfSection {
  std::string name;
  std::string data;
  uint32_t type = 1;  // SHT_PROGBITS; 8 is SHT_NOBITS
};

struct ElfOptions {
  bool is64 = true;
  bool extendedNumbering = false;  // section count and name index kept in section 0
  // Changes only the byte-order mark in the header; MakeElf still writes its numbers
  // little-endian.
  bool bigEndian = false;
};

// An ELF file of section headers only: header, section data, names, section header table.
std::string MakeElf(const std::vector<ElfSection>& sections, const ElfOptions& options = {}) {
  const bool is64 = options.is64;
  const size_t headerSize = is64 ? 64 : 52;
  const size_t entrySize = is64 ? 64 : 40;
  std::string file(headerSize, '\0');
  file.replace(0, 4,
               "\x7f"
               "ELF");
  file[4] = is64 ? 2 : 1;               // class
  file[5] = options.bigEndian ? 2 : 1;  // data
  file[6] = 1;                          // version
  Poke(file, 16, 2, 2);                 // ET_EXEC
  Poke(file, 18, is64 ? 62 : 3, 2);     // machine
  Poke(file, 20, 1, 4);

  // The leading zero byte makes offset 0 the empty name, which the null section uses. Names
  // ".text" and ".data" would then start at 1 and 7.
  std::string names(1, '\0');
  std::vector<std::pair<uint64_t, uint64_t>> placed;  // offset, size of each section
  std::vector<uint32_t> nameOffsets;
  for (const ElfSection& s : sections) {
    nameOffsets.push_back(static_cast<uint32_t>(names.size()));
    names += s.name + '\0';
    placed.emplace_back(file.size(), s.data.size());
    // A SHT_NOBITS section has a size in its header but takes up no bytes in the file.
    if (s.type != 8) file += s.data;
  }
  const uint32_t namesName = static_cast<uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';
  const uint64_t namesOffset = file.size();
  file += names;
  while (file.size() % 8) file.push_back('\0');
  // The padding puts the table on an 8-byte boundary. With one section ".text" holding "code" in a
  // 64-bit file, the data ends at 68 and the 17 bytes of names at 85, so the table starts at 88.
  const uint64_t tableOffset = file.size();

  const uint64_t count = sections.size() + 2;  // null section, sections, names
  const uint64_t namesIndex = count - 1;
  // Zeroes the whole table at once, so header fields that the lambda does not write, such as flags
  // and address, stay zero.
  file.resize(tableOffset + count * entrySize, '\0');
  auto header = [&](uint64_t index, uint32_t name, uint32_t type, uint64_t offset, uint64_t size,
                    uint32_t link) {
    size_t at = tableOffset + index * entrySize;
    Poke(file, at, name, 4);
    Poke(file, at + 4, type, 4);
    // The 32-bit and 64-bit entries agree only in the first two fields; after those, wider flags
    // and addresses move the offsets.
    Poke(file, at + (is64 ? 24 : 16), offset, is64 ? 8 : 4);
    Poke(file, at + (is64 ? 32 : 20), size, is64 ? 8 : 4);
    Poke(file, at + (is64 ? 40 : 24), link, 4);
  };
  // With extended numbering, section 0 carries the real section count in its size and the index of
  // the names section in its link. Five sections give 7 and 6.
  header(0, 0, 0, 0, options.extendedNumbering ? count : 0,
         options.extendedNumbering ? static_cast<uint32_t>(namesIndex) : 0);
  for (size_t i = 0; i < sections.size(); ++i) {
    // Index 0 is the null section, so section i of the caller lands at i + 1.
    header(i + 1, nameOffsets[i], sections[i].type, placed[i].first, placed[i].second, 0);
  }
  // Type 3 is SHT_STRTAB, the string table that name offsets refer to.
  header(namesIndex, namesName, 3, namesOffset, names.size(), 0);

  Poke(file, is64 ? 40 : 32, tableOffset, is64 ? 8 : 4);  // e_shoff
  Poke(file, is64 ? 52 : 40, headerSize, 2);              // e_ehsize
  Poke(file, is64 ? 58 : 46, entrySize, 2);               // e_shentsize
  // A count of 0 and a names index of 0xFFFF are the ELF signals to look in section 0 for the real
  // values.
  Poke(file, is64 ? 60 : 48, options.extendedNumbering ? 0 : count, 2);
  Poke(file, is64 ? 62 : 50, options.extendedNumbering ? 0xFFFF : namesIndex, 2);
  return file;
}

// The defaults describe a readable PE32+ file. The last three fields each make the version
// resource unusable in their own way.
struct PeOptions {
  bool pe32Plus = true;
  bool withResources = true;
  uint32_t versionType = 16;  // RT_VERSION
  uint32_t dataRvaShift = 0;  // moves the data entry's RVA, to point it astray
};

// A PE file with one ".rsrc" section: a resource tree with an icon directory (type 3) that is
// never followed, then type `versionType` / name 1 / language 0x0419 holding `block`.
std::string MakePe(const std::string& block, const PeOptions& options = {}) {
  const size_t peAt = 0x40;
  const size_t optionalAt = peAt + 4 + 20;
  const size_t optionalSize = options.pe32Plus ? 240 : 224;
  // For PE32+ this is 0x58 + 240 = 0x148, so the single 40-byte section header ends at 0x170,
  // before the raw data at 0x200.
  const size_t sectionTableAt = optionalAt + optionalSize;
  const uint32_t rawAt = 0x200;
  // Differs from rawAt on purpose of the format: a reader must translate addresses through the
  // section table. The block at RVA 0x1080 lies at file offset 0x280.
  const uint32_t rva = 0x1000;

  std::string tree;
  auto directory = [&](size_t at, std::vector<std::pair<uint32_t, uint32_t>> entries) {
    // The number of entries with numeric ids is at +14, and the 8-byte entries start at +16, each
    // an id followed by an offset.
    Poke(tree, at + 14, entries.size(), 2);
    for (size_t i = 0; i < entries.size(); ++i) {
      Poke(tree, at + 16 + i * 8, entries[i].first, 4);
      Poke(tree, at + 20 + i * 8, entries[i].second, 4);
    }
  };
  // Offsets count from the start of the tree, and the high bit marks a subdirectory rather than a
  // data entry. The root's 16-byte header and two entries end exactly at 0x20, where the next
  // directory begins.
  directory(0x00, {{3, 0x80000000u | 0x70}, {options.versionType, 0x80000000u | 0x20}});
  directory(0x20, {{1, 0x80000000u | 0x38}});
  directory(0x38, {{0x0419, 0x50}});
  // Unlike the offsets in the directories, a data entry holds an RVA: 0x1000 + 0x80 = 0x1080 when
  // nothing is shifted.
  Poke(tree, 0x50, rva + 0x80 + options.dataRvaShift, 4);
  Poke(tree, 0x54, block.size(), 4);
  directory(0x70, {});
  tree.resize(0x80, '\0');
  tree += block;

  std::string file(rawAt, '\0');
  Poke(file, 0, 0x5A4D, 2);
  Poke(file, 0x3C, peAt, 4);
  // The explicit length keeps the two zero bytes, which a plain literal would lose.
  file.replace(peAt, 4, std::string("PE\0\0", 4));
  Poke(file, peAt + 4, options.pe32Plus ? 0x8664 : 0x14C, 2);
  Poke(file, peAt + 6, 1, 2);  // sections
  Poke(file, peAt + 20, optionalSize, 2);
  Poke(file, optionalAt, options.pe32Plus ? 0x20B : 0x10B, 2);
  const size_t directoriesAt = optionalAt + (options.pe32Plus ? 112 : 96);
  // The number of data directories stands just before them. Sixteen of 8 bytes each fill the
  // optional header exactly: 112 + 128 = 240, or 96 + 128 = 224.
  Poke(file, directoriesAt - 4, 16, 4);
  if (options.withResources) {
    // The resource directory is entry 2 of the table. Left zero, it says that the file has no
    // resources.
    Poke(file, directoriesAt + 2 * 8, rva, 4);
    Poke(file, directoriesAt + 2 * 8 + 4, tree.size(), 4);
  }
  file.replace(sectionTableAt, 5, ".rsrc");
  Poke(file, sectionTableAt + 8, tree.size(), 4);
  Poke(file, sectionTableAt + 12, rva, 4);
  Poke(file, sectionTableAt + 16, tree.size(), 4);
  Poke(file, sectionTableAt + 20, rawAt, 4);
  file += tree;
  return file;
}

TEST(ReadVersionBlock, ReadsTheSectionOfABuiltProgram) {
  std::string expected = Slurp(KS_VERSIONED_PROGRAM_BLOCK);
  // Without this check, an empty expected block would equal the result of a failed read.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(platform::ReadVersionBlock(KS_VERSIONED_PROGRAM), expected);
}

TEST(ReadVersionBlock, ProgramsWithoutABlockGiveNothing) {
  // This test program is built without a block.
  EXPECT_EQ(platform::ReadVersionBlock(platform::ExecutablePath()), "");
}

TEST(ReadVersionBlock, UnreadableOrForeignFilesGiveNothing) {
  ScratchFolder scratch;
  for (const std::string& path :
       {scratch.Make("text.txt", "plain text, no header"), scratch.Make("empty.bin", ""),
        scratch.Make("magic.bin",
                     "\x7f"
                     "ELF"),
        scratch.Make("mz.bin", "MZ"), scratch.MakeDir("folder"), scratch / "missing.exe",
        std::string()}) {
    EXPECT_EQ(platform::ReadVersionBlock(path), "") << path;
  }
}

TEST(ReadVersionBlock, TruncatedProgramsNeverFail) {
  ScratchFolder scratch;
  const std::string program = Slurp(KS_VERSIONED_PROGRAM);
  const std::string block = Slurp(KS_VERSIONED_PROGRAM_BLOCK);
  for (size_t length : {size_t{0}, size_t{16}, size_t{63}, size_t{64}, program.size() / 3,
                        program.size() / 2, program.size() - 1}) {
    std::string path = scratch.Make("cut.bin", program.substr(0, length));
    std::string read = platform::ReadVersionBlock(path);
    // A cut may or may not reach what the reader needs, so both outcomes pass, but part of a block
    // does not.
    EXPECT_TRUE(read.empty() || read == block) << length;
  }
}

TEST(ReadVersionBlock, ReadsHandMadeElfFiles) {
  ScratchFolder scratch;
  const std::string block = SampleBlock();
  // The near misses, one character longer and one shorter, stand before the real section, so a
  // loose name match would return the wrong data.
  const std::vector<ElfSection> sections = {{".text", "code"},
                                            {".ksversion2", "wrong one"},
                                            {".ksversio", "wrong too"},
                                            {".ksversion", block},
                                            {".data", "data"}};
  struct Case {
    const char* name;
    ElfOptions options;
  } cases[] = {
      {"64-bit", {true, false, false}},
      {"32-bit", {false, false, false}},
      {"64-bit, extended numbering", {true, true, false}},
      {"32-bit, extended numbering", {false, true, false}},
  };
  for (const Case& c : cases) {
    std::string path = scratch.Make("elf.bin", MakeElf(sections, c.options));
    EXPECT_EQ(platform::ReadVersionBlock(path), block) << c.name;
  }
}

TEST(ReadVersionBlock, ElfFilesWithoutAUsableSectionGiveNothing) {
  ScratchFolder scratch;
  const std::string block = SampleBlock();
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"no section", MakeElf({{".text", "code"}})},
      {"no bits", MakeElf({{".ksversion", block, 8}})},
      {"big-endian", MakeElf({{".ksversion", block}}, {true, false, true})},
      {"data past the end",
       [&] {
         std::string file = MakeElf({{".ksversion", block}});
         // Section 1's size (64-bit header at e_shoff + 64, size field at +32).
         uint64_t table = 0;
         // The uint8_t cast keeps bytes above 0x7F from being sign-extended into the higher bits
         // of the table offset.
         for (int i = 0; i < 8; ++i) table |= uint64_t(uint8_t(file[40 + i])) << (8 * i);
         Poke(file, table + 64 + 32, 1u << 30, 8);
         return file;
       }()},
      {"names index out of range",
       [&] {
         std::string file = MakeElf({{".ksversion", block}});
         // Offset 62 is the names index of a 64-bit header. This file has three sections, so 77
         // points at none.
         Poke(file, 62, 77, 2);
         return file;
       }()},
      {"table past the end",
       [&] {
         std::string file = MakeElf({{".ksversion", block}});
         Poke(file, 40, file.size() + 4096, 8);
         return file;
       }()},
  };
  for (const Case& c : cases) {
    std::string path = scratch.Make("elf.bin", c.file);
    EXPECT_EQ(platform::ReadVersionBlock(path), "") << c.name;
  }
}

TEST(ReadVersionBlock, ReadsTheVersionResourceOfPeFiles) {
  ScratchFolder scratch;
  const std::string block = SampleBlock();
  PeOptions plus;
  PeOptions pe32;
  pe32.pe32Plus = false;
  EXPECT_EQ(platform::ReadVersionBlock(scratch.Make("plus.exe", MakePe(block, plus))), block);
  EXPECT_EQ(platform::ReadVersionBlock(scratch.Make("pe32.exe", MakePe(block, pe32))), block);
}

TEST(ReadVersionBlock, PeFilesWithoutAUsableResourceGiveNothing) {
  ScratchFolder scratch;
  const std::string block = SampleBlock();
  PeOptions noResources;
  noResources.withResources = false;
  PeOptions noVersion;
  noVersion.versionType = 6;  // RT_STRING only
  PeOptions astray;
  astray.dataRvaShift = 0x100000;
  PeOptions overhanging;
  // The shifted block keeps its full length, so its end overshoots the section by 8 bytes.
  overhanging.dataRvaShift = 8;  // the block's last bytes would lie past the section
  for (const PeOptions& options : {noResources, noVersion, astray, overhanging}) {
    EXPECT_EQ(platform::ReadVersionBlock(scratch.Make("bad.exe", MakePe(block, options))), "");
  }
  std::string cut = MakePe(block);
  // The block ends the file, so this removes its second half while the headers still promise all
  // of it.
  cut.resize(cut.size() - block.size() / 2);
  EXPECT_EQ(platform::ReadVersionBlock(scratch.Make("cut.exe", cut)), "");
}

}  // namespace
