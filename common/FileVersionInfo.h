#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The fixed part of a version block (VS_FIXEDFILEINFO), every field as stored.
struct TVSFixedFileInfo {
  uint32_t dwSignature = 0;  // 0xFEEF04BD
  uint32_t dwStrucVersion = 0;
  uint32_t dwFileVersionMS = 0;  // major << 16 | minor
  uint32_t dwFileVersionLS = 0;  // release << 16 | build
  uint32_t dwProductVersionMS = 0;
  uint32_t dwProductVersionLS = 0;
  uint32_t dwFileFlagsMask = 0;
  uint32_t dwFileFlags = 0;
  uint32_t dwFileOS = 0;
  uint32_t dwFileType = 0;
  uint32_t dwFileSubtype = 0;
  uint32_t dwFileDateMS = 0;
  uint32_t dwFileDateLS = 0;
};

// The version information of one executable file: its version block (the bytes of a
// VS_VERSIONINFO structure, see platform/VersionBlock.h) and the values read from it. Nothing
// here fails: a file without a block, an unreadable file or a damaged block gives empty
// results. A value object owned by its user; one thread at a time.
class TFileVersionInfo {
 public:
  TFileVersionInfo() = default;
  // Init(fileName).
  explicit TFileVersionInfo(const std::string& fileName);

  // Reads the block of the file (a native path); an empty name means the running program's
  // own file. Replaces whatever was read before.
  void Init(const std::string& fileName);
  // Takes the block bytes as they are, for blocks that come from elsewhere.
  void InitFromBlock(std::string block);

  // True when no block was read.
  bool IsEmpty() const { return FInfo.empty(); }
  // The size of the block read; 0 when there is none.
  int Size() const { return FSize; }

  // The fixed part; false when there is no block or it has no valid fixed part.
  bool GetFixedInfo(TVSFixedFileInfo& info) const;

  // "major.minor", and ".release.build" after it when `minor` is set; "" without a fixed part.
  std::string GetVerStr(bool minor) const;

  // "%d.%d" of the high and the low 16 bits.
  static std::string ToStr(uint32_t value);

  // Init(fileName) and GetVerStr(minor) in one.
  static std::string GetFileVerStr(const std::string& fileName, bool minor);
  // The same for the running program.
  static std::string GetExeVerStr(bool minor);

  // The value of `key` ("ProductName", "FileDescription" ...) in the string table of the first
  // language and code page of the translation table, trimmed of surrounding white space. ""
  // when the block is empty, the translation table is shorter than 4 bytes or the key is
  // missing. Keys compare without regard to ASCII case.
  std::string GetStringValue(std::string_view key) const;

  // The value at a path of node keys below the root, in the manner of "\VarFileInfo\Translation"
  // or "\StringFileInfo\041904e3\ProductName" ("\" alone is the fixed part): its raw bytes, or
  // false when the path does not exist.
  bool QueryValue(std::string_view path, std::string& value) const;

 private:
  int FSize = 0;
  std::string FInfo;
};
