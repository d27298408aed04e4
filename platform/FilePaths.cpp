// The path helpers that need no OS call (besides the current folder). The
// native separator is '/'; these helpers also treat '\\' as a separator, since
// names inside the system use it.

#include "platform/FilePaths.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/FileQueries.h"
#include "platform/Unicode.h"

namespace platform {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Whichever of the two kinds comes last counts, so mixed paths split correctly: "a/b\\c" gives 3.
size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// The position of the extension's dot in the file name, or npos.
size_t ExtensionDot(const std::string& path) {
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return std::string::npos;
  size_t separator = LastSeparator(path);
  // A dot before the last separator belongs to a folder: in "/a.b/c" the dot is at 2 and the
  // separator at 4, so there is no extension. A leading dot does count: ".profile" is all
  // extension.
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

bool SameFileName(std::string_view a, std::string_view b) {
  // Names equal byte for byte are settled without the cost of folding both.
  return a == b || CaseFold(a) == CaseFold(b);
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
  // Only the last extension goes: "a.tar.gz" with ".txt" becomes "a.tar.txt". No dot is supplied
  // when `extension` lacks one.
  return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (path.empty() || IsSeparator(path.back())) return path;
  return path + '/';
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
  // The length test keeps a lone separator, on which ExtractFileDir relies for "/c.txt". Only one
  // separator goes: "a//" becomes "a/".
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
  // `start` may equal the size: after a trailing '/' the last round takes an empty part, which is
  // dropped, and then `start` passes the size and ends the loop.
  while (start <= native.size()) {
    size_t slash = native.find('/', start);
    if (slash == std::string::npos) slash = native.size();
    std::string part = native.substr(start, slash - start);
    if (part == "..") {
      // With nothing left to remove, ".." is ignored, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = slash + 1;
  }
  std::string expanded;
  for (const std::string& part : parts) expanded += '/' + part;
  // "/a/.." leaves no parts and does not end in '/', so without this line the result would be
  // empty instead of the root.
  if (expanded.empty()) return "/";
  // Splitting lost the trailing separator, so it is put back: "/a/./" gives "/a/", but "/a/."
  // gives "/a".
  if (native.back() == '/') expanded += '/';
  return expanded;
}

}  // namespace platform
