#pragma once

#include <string>
#include <string_view>

// Pure path names: nothing here looks at the file system (ExpandFileName reads the current
// folder). Names inside the system are Windows-style: relative names use backslashes
// ("Sub\\File.DLL") and compare without regard to letter case; these helpers accept both '/'
// and '\\' as separators. Safe on any thread.
namespace platform {

// Turns every backslash into '/'. Nothing else changes.
std::string ToNativePath(const std::string& path);

// True when the two names differ at most in letter case.
bool SameFileName(std::string_view a, std::string_view b);

// The part after the last separator ("c.txt" of "/a/b/c.txt").
std::string ExtractFileName(const std::string& path);

// The part up to and including the last separator ("/a/b/"); empty when the
// path has no separator.
std::string ExtractFilePath(const std::string& path);

// ExtractFilePath without the trailing separator, except for the root "/".
std::string ExtractFileDir(const std::string& path);

// The extension of the file name including its dot (".txt"); empty when the
// name has no dot.
std::string ExtractFileExt(const std::string& path);

// The path with the extension of its file name replaced by `extension` (which
// includes its dot, or is empty to remove it); appended when there is none.
std::string ChangeFileExt(const std::string& path, const std::string& extension);

// The path ending in a separator: '/' is appended unless it already ends in '/'
// or '\\'. An empty path stays empty (it means the current folder), so that
// joining an empty folder never yields a name under the root.
std::string IncludeTrailingPathDelimiter(const std::string& path);

// The path without one trailing separator; the root "/" stays.
std::string ExcludeTrailingPathDelimiter(const std::string& path);

// `name` under `folder`; a rooted name ('/' or '\\' first) stands alone.
std::string JoinPath(const std::string& folder, const std::string& name);

// The absolute, normalised native form of a path: relative paths are taken
// from the current folder, backslashes become '/', "." and doubled separators
// drop out and ".." removes the component before it (never above the root).
// A trailing separator is kept. No entry needs to exist; symbolic links are
// not followed. An empty path stays empty.
std::string ExpandFileName(const std::string& path);

}  // namespace platform
