/*
 * Extracts the raw version block from an executable file without loading it. ReadVersionBlock
 * opens a FileReader and first tries the file as ELF, where the block is the content of a named
 * section, then as PE, where it is a leaf of the resource tree. Both parsers take offsets and
 * counts from the file itself, so they go through FileReader, whose failed reads turn into an
 * empty result. PeImage has to read its headers before anything else, because the section list
 * gathered there is what maps addresses to file offsets.
 */
#include "platform/VersionBlock.h"

#include <elf.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace platform {
namespace {

// Bounds-checked reads from one file; every read past the end fails instead of throwing.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : FStream(path, std::ios::binary) {
    if (!FStream) return;
    FStream.seekg(0, std::ios::end);
    std::streamoff end = FStream.tellg();
    // A file that cannot be opened or measured keeps size 0, and ReadVersionBlock stops on that.
    FSize = end > 0 ? static_cast<uint64_t>(end) : 0;
  }

  uint64_t Size() const { return FSize; }

  bool Read(uint64_t offset, void* out, uint64_t count) {
    // The count is compared with what remains, not added to the offset, because the sum could wrap
    // around. In a file of 100 bytes, 8 bytes at offset 96 fail since 8 > 4.
    if (offset > FSize || count > FSize - offset) return false;
    // An earlier short read leaves the stream in a failed state, in which seekg would do nothing.
    FStream.clear();
    FStream.seekg(static_cast<std::streamoff>(offset));
    FStream.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return FStream.gcount() == static_cast<std::streamsize>(count);
  }

  std::optional<std::string> ReadBytes(uint64_t offset, uint64_t count) {
    // The count comes from the file, so it is capped before memory is allocated for it.
    if (count > kMaxVersionBlockSize) return std::nullopt;
    std::string bytes(count, '\0');
    if (!Read(offset, bytes.data(), count)) return std::nullopt;
    return bytes;
  }

  // The bytes are copied straight into the value, so T must be trivially copyable and the file
  // must have the host's byte order.
  template <typename T>
  std::optional<T> ReadValue(uint64_t offset) {
    T value{};
    if (!Read(offset, &value, sizeof value)) return std::nullopt;
    return value;
  }

 private:
  std::ifstream FStream;
  uint64_t FSize = 0;
};

// The ELF structures are read as they lie in memory, which matches a little-endian file only
// on a little-endian host.
constexpr bool kHostIsLittleEndian = std::endian::native == std::endian::little;

template <typename Ehdr, typename Shdr>
std::string ReadElfSection(FileReader& file, const char* wanted) {
  auto header = file.ReadValue<Ehdr>(0);
  // Entries may be larger than Shdr, so the table is walked in steps of e_shentsize. Refusing
  // smaller ones also keeps the division by e_shentsize below from dividing by zero.
  if (!header || header->e_shoff == 0 || header->e_shentsize < sizeof(Shdr)) return {};
  auto sectionHeader = [&](uint64_t index) {
    return file.ReadValue<Shdr>(header->e_shoff + index * header->e_shentsize);
  };

  // Extended numbering: counts too large for the ELF header live in section 0.
  uint64_t count = header->e_shnum;
  uint64_t namesIndex = header->e_shstrndx;
  if (count == 0 || namesIndex == SHN_XINDEX) {
    auto first = sectionHeader(0);
    if (!first) return {};
    if (count == 0) count = first->sh_size;
    if (namesIndex == SHN_XINDEX) namesIndex = first->sh_link;
  }
  // A table cannot have more entries than fit in the file, which bounds the loop below: with
  // 64-byte entries, a file of 6400 bytes allows at most 100.
  if (count > file.Size() / header->e_shentsize || namesIndex >= count) return {};
  auto names = sectionHeader(namesIndex);
  if (!names || names->sh_type == SHT_NOBITS) return {};

  // Comparing the zero as well makes the match exact: a name that merely starts with the wanted
  // text differs at that byte.
  const size_t wantedLength = std::strlen(wanted) + 1;  // with the terminating zero
  std::string name(wantedLength, '\0');
  // Section 0 is reserved and has no name of its own, so the search starts at 1.
  for (uint64_t i = 1; i < count; ++i) {
    auto section = sectionHeader(i);
    if (!section || section->sh_name >= names->sh_size) continue;
    // A name that begins too near the end of the name table cannot hold the wanted text, and the
    // shorter length makes the section be skipped.
    uint64_t nameLength = std::min<uint64_t>(wantedLength, names->sh_size - section->sh_name);
    if (nameLength != wantedLength ||
        !file.Read(names->sh_offset + section->sh_name, name.data(), nameLength) ||
        std::memcmp(name.data(), wanted, wantedLength) != 0) {
      continue;
    }
    // A SHT_NOBITS section occupies no bytes in the file, so its offset and size describe nothing
    // readable.
    if (section->sh_type == SHT_NOBITS) return {};
    return file.ReadBytes(section->sh_offset, section->sh_size).value_or(std::string());
  }
  return {};
}

std::string ReadElfVersionBlock(FileReader& file) {
  unsigned char ident[EI_NIDENT];
  if (!file.Read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return {};
  if (ident[EI_DATA] != ELFDATA2LSB || !kHostIsLittleEndian) return {};
  if (ident[EI_CLASS] == ELFCLASS64) {
    return ReadElfSection<Elf64_Ehdr, Elf64_Shdr>(file, kVersionBlockSection);
  }
  if (ident[EI_CLASS] == ELFCLASS32) {
    return ReadElfSection<Elf32_Ehdr, Elf32_Shdr>(file, kVersionBlockSection);
  }
  return {};
}

// PE files: the resource tree's type RT_VERSION, its first name and first language.
constexpr uint32_t kResourceTypeVersion = 16;
// The same top bit has two meanings: in an entry's second word it marks a subdirectory, in the
// first word a name instead of a number.
constexpr uint32_t kResourceSubdirectory = 0x80000000;
constexpr uint32_t kResourceNamed = 0x80000000;
constexpr size_t kResourceDirectoryIndex = 2;

struct PeSection {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawSize;
  uint32_t rawOffset;
};

class PeImage {
 public:
  explicit PeImage(FileReader& file) : FFile(file) {}

  // Walks three directory levels: type, name, language. The first two must lead to subdirectories
  // and the third to a data entry, hence the opposite test of the top bit on the last step.
  std::string VersionBlock() {
    if (!ReadHeaders()) return {};
    auto rootOffset = RvaToOffset(FResourceRva);
    if (!rootOffset) return {};
    FResourceOffset = *rootOffset;

    auto byType = FindEntry(0, kResourceTypeVersion);
    if (!byType || !(*byType & kResourceSubdirectory)) return {};
    auto byName = FindEntry(*byType & ~kResourceSubdirectory, std::nullopt);
    if (!byName || !(*byName & kResourceSubdirectory)) return {};
    auto byLanguage = FindEntry(*byName & ~kResourceSubdirectory, std::nullopt);
    if (!byLanguage || (*byLanguage & kResourceSubdirectory)) return {};

    // Directory offsets count from the start of the resource tree, but the data entry holds an
    // RVA, which has to go through the section list again.
    auto dataRva = FFile.ReadValue<uint32_t>(FResourceOffset + *byLanguage);
    auto dataSize = FFile.ReadValue<uint32_t>(FResourceOffset + *byLanguage + 4);
    if (!dataRva || !dataSize) return {};
    auto dataOffset = RvaToOffset(*dataRva);
    if (!dataOffset) return {};
    return FFile.ReadBytes(*dataOffset, *dataSize).value_or(std::string());
  }

 private:
  bool ReadHeaders() {
    auto dosMagic = FFile.ReadValue<uint16_t>(0);
    auto peOffset = FFile.ReadValue<uint32_t>(0x3C);
    if (!dosMagic || *dosMagic != 0x5A4D || !peOffset) return false;
    auto signature = FFile.ReadValue<uint32_t>(*peOffset);
    if (!signature || *signature != 0x00004550) return false;  // "PE\0\0"
    uint64_t coff = *peOffset + 4ULL;
    auto sectionCount = FFile.ReadValue<uint16_t>(coff + 2);
    auto optionalSize = FFile.ReadValue<uint16_t>(coff + 16);
    if (!sectionCount || !optionalSize) return false;
    uint64_t optional = coff + 20;
    auto magic = FFile.ReadValue<uint16_t>(optional);
    if (!magic || (*magic != 0x10B && *magic != 0x20B)) return false;
    // The directory count sits 16 bytes further in PE32+ (0x20B) because four stack and heap sizes
    // are 8 bytes wide instead of 4. The resource entry is then at 108 + 4 + 2 * 8 = 128, against
    // 112 in PE32.
    uint64_t directoryCountAt = optional + (*magic == 0x20B ? 108 : 92);
    auto directoryCount = FFile.ReadValue<uint32_t>(directoryCountAt);
    if (!directoryCount || *directoryCount <= kResourceDirectoryIndex) return false;
    uint64_t resourceEntry = directoryCountAt + 4 + kResourceDirectoryIndex * 8;
    if (resourceEntry + 8 > optional + *optionalSize) return false;
    auto rva = FFile.ReadValue<uint32_t>(resourceEntry);
    if (!rva || *rva == 0) return false;
    FResourceRva = *rva;

    // Section headers, 40 bytes each, follow the optional header at its declared size, not at the
    // size of a known structure.
    uint64_t table = optional + *optionalSize;
    for (uint16_t i = 0; i < *sectionCount; ++i) {
      uint64_t at = table + i * 40ULL;
      auto virtualSize = FFile.ReadValue<uint32_t>(at + 8);
      auto virtualAddress = FFile.ReadValue<uint32_t>(at + 12);
      auto rawSize = FFile.ReadValue<uint32_t>(at + 16);
      auto rawOffset = FFile.ReadValue<uint32_t>(at + 20);
      if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) return false;
      FSections.push_back({*virtualAddress, *virtualSize, *rawSize, *rawOffset});
    }
    return true;
  }

  std::optional<uint64_t> RvaToOffset(uint32_t rva) const {
    for (const PeSection& s : FSections) {
      // Either size may be the larger: raw data is padded to the file alignment, while memory can
      // extend past it with zeros. An RVA in that zero-filled tail has no file offset. With
      // virtualAddress 0x3000 and rawOffset 0x1000, RVA 0x3010 maps to 0x1010.
      uint64_t extent = std::max(s.virtualSize, s.rawSize);
      if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
        uint64_t delta = rva - s.virtualAddress;
        if (delta >= s.rawSize) return std::nullopt;
        return s.rawOffset + delta;
      }
    }
    return std::nullopt;
  }

  // The OffsetToData field of the directory entry with that id, or of the first entry when
  // `id` is empty; the directory lies at `directory` from the resource tree's start.
  std::optional<uint32_t> FindEntry(uint32_t directory, std::optional<uint32_t> id) {
    uint64_t at = FResourceOffset + directory;
    auto named = FFile.ReadValue<uint16_t>(at + 12);
    auto numbered = FFile.ReadValue<uint16_t>(at + 14);
    if (!named || !numbered) return std::nullopt;
    // Named entries come first and numbered ones follow in the same array, after a 16-byte
    // directory header. A total too large for the file ends at the first entry that cannot be
    // read.
    uint32_t total = static_cast<uint32_t>(*named) + *numbered;
    for (uint32_t i = 0; i < total; ++i) {
      uint64_t entry = at + 16 + i * 8ULL;
      auto name = FFile.ReadValue<uint32_t>(entry);
      auto offset = FFile.ReadValue<uint32_t>(entry + 4);
      if (!name || !offset) return std::nullopt;
      if (!id || (!(*name & kResourceNamed) && *name == *id)) return *offset;
    }
    return std::nullopt;
  }

  FileReader& FFile;
  uint32_t FResourceRva = 0;
  uint64_t FResourceOffset = 0;
  std::vector<PeSection> FSections;
};

}  // namespace

std::string ReadVersionBlock(const std::string& path) {
  try {
    FileReader file(path);
    if (file.Size() == 0) return {};
    std::string block = ReadElfVersionBlock(file);
    // An ELF file without a block also gets here and fails the DOS magic check. PE fields are
    // little-endian and read in host order, so other hosts skip this step.
    if (block.empty() && kHostIsLittleEndian) block = PeImage(file).VersionBlock();
    return block;
  } catch (...) {
    // A version block is optional information: any failure reads as "no block".
    return {};
  }
}

}  // namespace platform
