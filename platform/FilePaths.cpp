// The path helpers that need no OS call (besides the current folder). The
// native separator is '/'; these helpers also treat '\\' as a separator, since
// names inside the system use it.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace platform {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// The position of the extension's dot in the file name, or npos.
size_t ExtensionDot(const std::string& path) {
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return std::string::npos;
  size_t separator = LastSeparator(path);
  if (separator != std::string::npos && separator > dot) return std::string::npos;
  return dot;
}

}  // namespace

std::string ToNativePath(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

std::string CaseFoldFileName(std::string_view name) {
  // Simple folding changes no ASCII character but the capital letters, so a
  // plain ASCII name (most file names) needs no trip through ICU.
  if (std::all_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string folded(name);
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
  }
  if (name.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return std::string(name);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  std::string folded;
  folded.reserve(name.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // Not UTF-8: keep the bytes, so that such names still compare exactly.
      folded.append(name.data() + start, static_cast<size_t>(i - start));
      continue;
    }
    // Simple (one-to-one) folding, as file systems that ignore case use.
    UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buffer, n, f);
    folded.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  return folded;
}

bool SameFileName(std::string_view a, std::string_view b) {
  return a == b || CaseFoldFileName(a) == CaseFoldFileName(b);
}

std::string ExtractFileName(const std::string& path) {
  size_t separator = LastSeparator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string ExtractFilePath(const std::string& path) {
  size_t separator = LastSeparator(path);
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string ExtractFileDir(const std::string& path) {
  return ExcludeTrailingPathDelimiter(ExtractFilePath(path));
}

std::string ExtractFileExt(const std::string& path) {
  size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  size_t dot = ExtensionDot(path);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (path.empty() || IsSeparator(path.back())) return path;
  return path + '/';
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
  if (path.size() > 1 && IsSeparator(path.back())) return path.substr(0, path.size() - 1);
  return path;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!name.empty() && IsSeparator(name.front())) return name;
  return IncludeTrailingPathDelimiter(folder) + name;
}

std::string ExpandFileName(const std::string& path) {
  if (path.empty()) return path;
  std::string native = ToNativePath(path);
  if (native.front() != '/') native = IncludeTrailingPathDelimiter(GetCurrentDir()) + native;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= native.size()) {
    size_t slash = native.find('/', start);
    if (slash == std::string::npos) slash = native.size();
    std::string part = native.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = slash + 1;
  }
  std::string expanded;
  for (const std::string& part : parts) expanded += '/' + part;
  if (expanded.empty()) return "/";
  if (native.back() == '/') expanded += '/';
  return expanded;
}

}  // namespace platform
