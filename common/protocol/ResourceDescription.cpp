/*
 * Reads the XML resource list once, in the constructor, into a flat vector of entries, and answers
 * later queries from that vector without going back to the XML. The constructor does not fail on a
 * missing list, NAME or ITEM; it records the absence, and Names or Masks throws only when a caller
 * asks for something that depends on it. Masks does the matching, and AllMasks is the same query
 * run with names taken from the entries themselves. The built-in text at the end follows the
 * layout the constructor reads.
 */
#include "common/protocol/ResourceDescription.h"

#include <fmt/format.h>

#include <unordered_set>

#include "common/XmlHelpers.h"
#include "platform/Errors.h"
#include "platform/Unicode.h"

namespace {

[[noreturn]] void ThrowMissingChild(const char* name) {
  throw Exception(fmt::format("XML format error: child node with name \"{}\" not found", name));
}

}  // namespace

ResourceDescription::ResourceDescription(const XmlNode& description) {
  XmlNode list;
  // Leaving here keeps FHasList false, which Names reports as an empty result and Masks as an
  // error.
  if (description.IsNull() || !FindChildNode(description, "RESOURCE", list)) return;
  FHasList = true;
  for (const XmlNode& resource : ChildElements(list)) {
    Entry entry;
    entry.element = resource.Name();
    if (std::optional<std::string> name = resource.GetAttribute("NAME")) {
      entry.hasName = true;
      entry.name = std::move(*name);
    }
    // Folded even when NAME is absent, so that a nameless entry can still be matched by an empty
    // requested name; AllMasks depends on this.
    entry.foldedName = platform::CaseFold(entry.name);
    entry.required = resource.GetAttribute("REQUIRED").value_or(std::string()) == "1";
    entry.isResource = entry.element == "RESOURCE";
    XmlNode items;
    if (entry.isResource && FindChildNode(resource, "ITEM", items)) {
      entry.hasItems = true;
      for (const XmlNode& item : ChildElements(items)) {
        std::string path = item.GetAttribute("PATH").value_or(std::string());
        // An item with an empty or missing PATH is dropped here, so hasItems can be true while
        // masks stays empty; Masks accepts that case.
        if (!path.empty()) entry.masks.push_back(std::move(path));
      }
    }
    FEntries.push_back(std::move(entry));
  }
}

std::vector<std::string> ResourceDescription::Names(bool requiredOnly) const {
  std::vector<std::string> names;
  for (const Entry& entry : FEntries) {
    if (requiredOnly && !entry.required) continue;
    if (!entry.hasName) {
      throw Exception(
          fmt::format("XMLPr: XML node \"{}\" has no attribute \"NAME\"", entry.element));
    }
    names.push_back(entry.name);
  }
  return names;
}

std::vector<std::string> ResourceDescription::Masks(const std::vector<std::string>& names) const {
  if (!FHasList) ThrowMissingChild("RESOURCE");
  // Folded names in sets: the cost stays linear in the description however many resources
  // and masks it holds.
  std::unordered_set<std::string> wanted;
  for (const std::string& name : names) wanted.insert(platform::CaseFold(name));
  std::vector<std::string> masks;
  std::unordered_set<std::string> known;
  for (const Entry& entry : FEntries) {
    if (!entry.isResource || !wanted.contains(entry.foldedName)) continue;
    // Reached only for a requested resource, so an entry without ITEM does no harm until someone
    // names it.
    if (!entry.hasItems) ThrowMissingChild("ITEM");
    for (const std::string& mask : entry.masks) {
      // insert reports whether the folded mask is new: after "*.OCX", a later "*.ocx" is skipped
      // and the first spelling is the one returned.
      if (known.insert(platform::CaseFold(mask)).second) masks.push_back(mask);
    }
  }
  return masks;
}

std::vector<std::string> ResourceDescription::AllMasks() const {
  // Collected here rather than through Names, which would throw on a missing NAME and would
  // include entries whose element is not RESOURCE.
  std::vector<std::string> names;
  for (const Entry& entry : FEntries) {
    if (entry.isResource) names.push_back(entry.name);
  }
  return Masks(names);
}

std::string DefaultResourceDescriptionText(const std::string& clientExe) {
  std::string text =
      "<RESOURCELIST CAPTION=\"Список ресурсов\">"
      "  <RESOURCE>"
      "    <RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\">"
      "      <ITEM>"
      "        <ITEM PATH=\"*.INI\"/>"
      "      </ITEM>"
      "    </RESOURCE>"
      "    <RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\">"
      "      <ITEM>"
      "        <ITEM PATH=\"UPDATER.EXE\"/>"
      "      </ITEM>"
      "    </RESOURCE>"
      "    <RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">"
      "      <ITEM>"
      "        <ITEM PATH=\"";
  text += platform::UpperCase(clientExe);
  text +=
      "\"/>"
      "        <ITEM PATH=\"*.OCX\"/>"
      "        <ITEM PATH=\"KILLCACHE.BAT\"/>"
      "        <ITEM PATH=\"*.BPL\"/>"
      "      </ITEM>"
      "    </RESOURCE>"
      "  </RESOURCE> "
      "</RESOURCELIST>";
  return text;
}
