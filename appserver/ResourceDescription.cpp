/*
 * Reduces a resource description to a flat list of file masks. ResourceMasks walks two levels, the
 * resource list and then the item list of each wanted resource. AllResourceMasks only gathers the
 * names and hands them to ResourceMasks, so both follow the same matching and duplicate rules.
 */
#include "appserver/ResourceDescription.h"

#include <algorithm>

#include "common/TextUtils.h"
#include "common/XmlHelpers.h"

std::string DefaultResourceDescription() {
  // The outer RESOURCE and ITEM elements without attributes are the lists that ResourceMasks
  // descends through before it reads NAME and PATH.
  return "<RESOURCELIST CAPTION=\"Список ресурсов\">  <RESOURCE>    <RESOURCE NAME=\"INI\" "
         "CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\">      <ITEM>        <ITEM "
         "PATH=\"*.INI\"/>      </ITEM>    </RESOURCE>    <RESOURCE NAME=\"UPDATER\" "
         "CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\">      <ITEM>        <ITEM "
         "PATH=\"UPDATER.EXE\"/>      </ITEM>    </RESOURCE>    <RESOURCE NAME=\"CLIENT\" "
         "CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">      <ITEM>        <ITEM "
         "PATH=\"VARORURAZADIVO.EXE\"/>        <ITEM PATH=\"*.OCX\"/>        <ITEM "
         "PATH=\"KILLCACHE.BAT\"/>        <ITEM PATH=\"*.BPL\"/>      </ITEM>    </RESOURCE>  "
         "</RESOURCE> </RESOURCELIST>";
}

std::vector<std::string> ResourceMasks(const XmlNode& description,
                                       const std::vector<std::string>& names) {
  std::vector<std::string> masks;
  XmlNode list = GetChildNode(description, "RESOURCE");
  // The result follows the document, not `names`: asking the default description for "updater" and
  // "ini" gives *.INI first, then UPDATER.EXE.
  for (XmlNode resource : ChildElements(list)) {
    if (resource.Name() != "RESOURCE") continue;
    std::string name = resource.GetAttribute("NAME").value_or("");
    bool wanted = std::any_of(names.begin(), names.end(),
                              [&](const std::string& asked) { return SameTextAscii(asked, name); });
    // Skipped before the ITEM lookup, so a resource nobody asked for may lack its item list
    // without causing an exception.
    if (!wanted) continue;
    XmlNode items = GetChildNode(resource, "ITEM");
    for (XmlNode item : ChildElements(items)) {
      std::string path = item.GetAttribute("PATH").value_or("");
      if (path.empty()) continue;
      // The first spelling wins: a later *.ini is dropped when *.INI is already listed.
      bool known = std::any_of(masks.begin(), masks.end(),
                               [&](const std::string& mask) { return SameTextAscii(mask, path); });
      if (!known) masks.push_back(path);
    }
  }
  return masks;
}

std::vector<std::string> AllResourceMasks(const XmlNode& description) {
  std::vector<std::string> names;
  for (XmlNode resource : ChildElements(GetChildNode(description, "RESOURCE"))) {
    // A missing NAME goes in as an empty string, which is also how ResourceMasks reads it, so
    // unnamed resources still match.
    if (resource.Name() == "RESOURCE") names.push_back(resource.GetAttribute("NAME").value_or(""));
  }
  return ResourceMasks(description, names);
}
