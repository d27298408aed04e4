#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The master tree of the shared-folder benchmark and the resource description
// that selects it. The tree has the shape of a large client installation: a
// few hundred packages and libraries at the top, a few hundred module folders
// one level down, about 20,000 files and 1 GiB in all, most files small and a
// dozen of them tens of MB. Everything (names, sizes, contents, last-write
// times) follows from fixed seeds, so two runs build the same bytes.
//
// Plain functions; one thread at a time (they write files).

// What a generated tree holds.
struct ShareTreeSummary {
  int64_t files = 0;
  int64_t folders = 0;
  int64_t bytes = 0;
};

// The resource description the engine gets: one required resource whose masks
// are of the kinds a real description uses ("*.BPL", "*.DLL", a file name,
// "*\*.*"). Together they select every file of the generated tree.
std::string ShareResourceDescription();

// Writes the master tree into `root` (created; it should be empty); `small`: about 2,000
// files and a few MB, for a quick run.
ShareTreeSummary GenerateShareTree(const std::string& root, bool small = false);

// Changes one file in a hundred of the tree at `master` (every file whose
// index in the sorted list of relative names is 50 modulo 100): the present
// file is first copied, with its last-write time, below `originals` under the
// same relative name, then rewritten with other content, half of them with
// another size, and a last-write time one day later. Returns the relative
// names changed ('/'-separated).
std::vector<std::string> ChangeShareTree(const std::string& master, const std::string& originals);
