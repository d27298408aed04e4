/*
 * Checks what a resource description in XML yields: the names of its resources and the file masks
 * listed under them. Parse builds a description from text, either written in the test or made by
 * DefaultResourceDescriptionText. Masks gathers the masks of the resources asked for, AllMasks
 * those of the whole list, and Names the names, of required resources alone when given true. A
 * faulty entry does not stop the description from being built; the query that needs the absent
 * part throws, and ErrorOf turns that into a message to compare.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/XmlHelpers.h"
#include "common/protocol/ResourceDescription.h"
#include "platform/Errors.h"

namespace {

using Masks = std::vector<std::string>;

ResourceDescription Parse(const std::string& text) {
  return ResourceDescription(LoadXMLRoot(text));
}

// Returning a text when nothing is thrown makes an absent error show up as a plain mismatch. An
// exception not derived from Exception passes through to the test framework.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& error) {
    return error.Message();
  }
  return "no error";
}

TEST(ResourceDescription, CollectsTheMasksOfTheNamedResourcesOnce) {
  ResourceDescription description = Parse(DefaultResourceDescriptionText(kDefaultClientExe));
  EXPECT_EQ(description.Masks({"UPDATER", "client"}),
            (Masks{"UPDATER.EXE", "VARORURAZADIVO.EXE", "*.OCX", "KILLCACHE.BAT", "*.BPL"}));
  // Two spellings of one name give its mask once, and an unknown name adds nothing.
  EXPECT_EQ(description.Masks({"ini", "INI", "NONE"}), Masks{"*.INI"});
  EXPECT_EQ(description.AllMasks(), (Masks{"*.INI", "UPDATER.EXE", "VARORURAZADIVO.EXE", "*.OCX",
                                           "KILLCACHE.BAT", "*.BPL"}));
  // The empty path is left out, and "X.DLL" is dropped as a repeat of "x.dll", whose first
  // spelling stays. The small-letter <resource> and <item> are found too, and the elements holding
  // PATH may have another name, here I.
  ResourceDescription custom = Parse(
      "<L><resource><RESOURCE NAME=\"A\"><item><I PATH=\"x.dll\"/><I PATH=\"\"/>"
      "<I PATH=\"X.DLL\"/><I PATH=\"Sub\\*.*\"/></item></RESOURCE></resource></L>");
  EXPECT_EQ(custom.Masks({"a"}), (Masks{"x.dll", "Sub\\*.*"}));
  EXPECT_EQ(ErrorOf([] { Parse("<L/>").Masks({"A"}); }),
            "XML format error: child node with name \"RESOURCE\" not found");
}

// Both ends compare resource names and masks with one rule, whatever the script: a name the
// server knows in capitals matches the client's spelling in small letters.
TEST(ResourceDescription, NonAsciiNamesAndMasksMatchWhateverTheirCase) {
  // "ОТЧЁТ.dll" repeats "Отчёт.DLL" only if Cyrillic letters are folded as well; folding ASCII
  // alone would keep both.
  ResourceDescription description = Parse(
      "<RESOURCELIST><RESOURCE>"
      "<RESOURCE NAME=\"ОТЧЁТЫ\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"Отчёт.DLL\"/>"
      "<ITEM PATH=\"ОТЧЁТ.dll\"/><ITEM PATH=\"Бланки\\*.*\"/></ITEM></RESOURCE>"
      "<RESOURCE NAME=\"Справка\"><ITEM><ITEM PATH=\"СПРАВКА.CHM\"/></ITEM></RESOURCE>"
      "</RESOURCE></RESOURCELIST>");
  struct Case {
    std::vector<std::string> names;
    Masks masks;
  } cases[] = {
      {{"отчёты"}, {"Отчёт.DLL", "Бланки\\*.*"}},
      {{"ОТЧЁТЫ"}, {"Отчёт.DLL", "Бланки\\*.*"}},
      {{"ОтЧёТы", "СПРАВКА"}, {"Отчёт.DLL", "Бланки\\*.*", "СПРАВКА.CHM"}},
      {{"справка"}, {"СПРАВКА.CHM"}},
      {{"ОТЧЕТЫ"}, {}},  // Е is not Ё
  };
  // The first name labels a failure, so a case must list at least one name.
  for (const Case& c : cases) {
    EXPECT_EQ(description.Masks(c.names), c.masks) << c.names.front();
  }
  // Names gives the spelling of the description, not a folded one.
  EXPECT_EQ(description.Names(true), std::vector<std::string>{"ОТЧЁТЫ"});
  EXPECT_EQ(description.Names(false), (std::vector<std::string>{"ОТЧЁТЫ", "Справка"}));
}

TEST(ResourceDescription, NamesCountEveryEntryOfTheListMasksOnlyEntriesNamedResource) {
  ResourceDescription description = Parse(
      "<L><resource>"
      "<RESOURCE NAME=\"A\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"a.exe\"/></ITEM></RESOURCE>"
      "<R NAME=\"B\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"b.exe\"/></ITEM></R>"
      "<RESOURCE NAME=\"C\" REQUIRED=\" 1\"/>"
      "<RESOURCE REQUIRED=\"0\"><item><ITEM PATH=\"nameless.dll\"/></item></RESOURCE>"
      "</resource></L>");
  // C is left out because " 1" with its space is not "1". The nameless entry is not required, so
  // its absent NAME raises no error here.
  EXPECT_EQ(description.Names(true), (std::vector<std::string>{"A", "B"}));
  // Asking for all names reaches the nameless entry, and the whole call fails.
  EXPECT_EQ(ErrorOf([&] { description.Names(false); }),
            "XMLPr: XML node \"RESOURCE\" has no attribute \"NAME\"");
  // B adds no mask, since its element is named R. C has no ITEM, yet does no harm while it is not
  // asked for; the calls below that reach it throw.
  EXPECT_EQ(description.Masks({"A", "B"}), Masks{"a.exe"});
  // A resource without NAME is the resource of the empty name.
  EXPECT_EQ(description.Masks({""}), Masks{"nameless.dll"});
  EXPECT_EQ(ErrorOf([&] { description.Masks({"c"}); }),
            "XML format error: child node with name \"ITEM\" not found");
  EXPECT_EQ(ErrorOf([&] { description.AllMasks(); }),
            "XML format error: child node with name \"ITEM\" not found");
}

// Only the file name follows the argument, put in capitals beyond ASCII too; the resource itself
// is still named CLIENT. INI is the one default resource that is not required.
TEST(ResourceDescription, TheDefaultTextNamesTheClientInCapitals) {
  std::string text = DefaultResourceDescriptionText("клиент.exe");
  EXPECT_NE(text.find("<ITEM PATH=\"КЛИЕНТ.EXE\"/>"), std::string::npos) << text;
  ResourceDescription description = Parse(text);
  EXPECT_EQ(description.Names(true), (std::vector<std::string>{"UPDATER", "CLIENT"}));
  EXPECT_EQ(description.Names(false), (std::vector<std::string>{"INI", "UPDATER", "CLIENT"}));
  EXPECT_EQ(description.Masks({"client"}),
            (Masks{"КЛИЕНТ.EXE", "*.OCX", "KILLCACHE.BAT", "*.BPL"}));
}

}  // namespace
