#pragma once

#include <string>
#include <vector>

#include "common/XmlNode.h"

// The resource description: the XML document that divides the client's files into named
// resources, each a list of file masks. The client reads from it which resources to update and
// their masks; the server which files of the master folder a compare_files request is about.
//
// Parsed once into a value; the value is immutable and any thread may read it. Resource names
// and masks are compared without regard to case (platform::CaseFold), on both ends alike, so a
// Cyrillic name matches whatever its case.
//
// The layout: the first child of the root named RESOURCE in any ASCII case holds the
// resources; each child of it is a resource entry. Only entries named exactly RESOURCE hold
// masks: the first child of such an entry named ITEM in any ASCII case holds items whose
// non-empty PATH is a mask.
class ResourceDescription {
 public:
  // REQUIRES: `description` is the document's root element (null gives an empty value whose
  // Masks fails as a description without resource list does).
  explicit ResourceDescription(const XmlNode& description);

  // The names of the resource entries in order (every child of the resource list, whatever
  // its name); with `requiredOnly`, only those whose REQUIRED is exactly "1". Empty when there
  // is no resource list. A counted entry without NAME fails with
  // "XMLPr: XML node \"<entry>\" has no attribute \"NAME\"".
  std::vector<std::string> Names(bool requiredOnly) const;

  // The masks of the resources whose NAME (empty when absent) equals one of `names` (case
  // ignored), in order of
  // first appearance, each once (case ignored). Fails with "XML format error: child node with
  // name \"RESOURCE\" not found" when there is no resource list, and with "... \"ITEM\" ..."
  // when a named resource has no item list.
  std::vector<std::string> Masks(const std::vector<std::string>& names) const;

  // The masks of every resource (Masks of the names of all entries named RESOURCE).
  std::vector<std::string> AllMasks() const;

 private:
  struct Entry {
    std::string element;  // the entry's element name
    bool hasName = false;
    std::string name;  // empty when absent
    std::string foldedName;
    bool required = false;
    bool isResource = false;  // named exactly RESOURCE
    bool hasItems = false;
    std::vector<std::string> masks;  // non-empty PATHs in order, repeats kept
  };

  bool FHasList = false;
  std::vector<Entry> FEntries;
};

// The client program's file name a description is built for when no other is known.
inline constexpr char kDefaultClientExe[] = "VaroRurazadivo.exe";

// The description the updater uses until a server sends one: the resources INI, UPDATER and
// CLIENT, the last holding `clientExe` in capitals (platform::UpperCase) among its masks.
std::string DefaultResourceDescriptionText(const std::string& clientExe);
