#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/XmlHelpers.h"
#include "platform/Errors.h"
#include "tests/support/ErrorOf.h"

namespace {

using test_support::ErrorOf;

// ---- Element helpers ----

TEST(LoadXMLElementTest, ReturnsTheDocumentElement) {
  // The declaration and the comment come before the element, so taking the first node of the
  // document would give the wrong one.
  XmlNode element = LoadXMLElement("<?xml version=\"1.0\"?><!--c--><RES a=\"1\"/>", true);
  EXPECT_EQ(element.Name(), "RES");
  EXPECT_EQ(element.GetAttribute("a"), "1");
}

// One text that cannot be loaded and the exact message expected when errors are raised.
struct LoadFailureCase {
  const char* text;
  const char* message;
};

class LoadXMLElementFailureTest : public testing::TestWithParam<LoadFailureCase> {};

// The flag chooses only how failure is reported: the same text either raises or yields a null
// node.
TEST_P(LoadXMLElementFailureTest, RaisesWithTheFlagAndReturnsNoneWithout) {
  const LoadFailureCase& c = GetParam();
  EXPECT_EQ(ErrorOf([&] { LoadXMLElement(c.text, true); }), c.message);
  XmlNode none;
  EXPECT_NO_THROW(none = LoadXMLElement(c.text, false));
  EXPECT_TRUE(none.IsNull());
}

// The reason after the line break appears when the parser names one. Empty text, a document
// without an element and plain text give the bare message.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadXMLElementFailureTest,
    testing::Values(LoadFailureCase{"", "Error loading XML"},
                    LoadFailureCase{"<?xml version=\"1.0\"?><!-- nothing -->", "Error loading XML"},
                    LoadFailureCase{"<a><b></a>", "Error loading XML:\r\nStart-end tags mismatch"},
                    LoadFailureCase{"<a", "Error loading XML:\r\nError parsing start element tag"},
                    LoadFailureCase{"<a/><b/>",
                                    "Error loading XML:\r\nMore than one top-level element"},
                    LoadFailureCase{"plain text", "Error loading XML"}));

// XML allows no NUL; the tree could only hold a value cut at it, so a text holding one, raw
// or as a reference, is refused by every parse, whichever form the reference takes.
TEST(LoadXMLElementTest, RefusesNulRawOrAsReference) {
  const std::string cases[] = {
      "<F NAME=\"B.BPL&#0;/../../x\"/>",
      "<F NAME=\"a&#x0;\"/>",
      "<F NAME=\"a&#X000;\"/>",
      "<F>text&#00;more</F>",
      std::string("<F NAME=\"a\0b\"/>", 14),
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(ErrorOf([&] { LoadXMLElement(text, true); }).rfind("Error loading XML:\r\nNUL", 0),
              0u)
        << text;
    EXPECT_TRUE(LoadXMLElement(text, false).IsNull()) << text;
    EXPECT_NE(ErrorOf([&] { LoadXMLRoot(text); }), test_support::kNoError) << text;
  }
  // References to other characters, and digits that only start with zero, are not NUL.
  EXPECT_EQ(LoadXMLRoot("<F NAME=\"a&#010;&#x30;&#48;&amp;#0;\"/>").GetAttribute("NAME"),
            "a\n00&#0;");
}

// Document order puts an element before its own descendants, so nested FILE 2 comes between 1 and
// 3. The lower-case element is not a match.
TEST(ElementHelpersTest, DescendantsAreFoundInDocumentOrderAtAnyDepth) {
  XmlNode root = LoadXMLRoot(
      "<R><FILE n=\"1\"><FILE n=\"2\"/></FILE><X><Y><FILE n=\"3\"/></Y></X>"
      "<file n=\"no\"/>text<FILE n=\"4\">a<![CDATA[b]]><!--c-->d</FILE></R>");
  std::vector<std::string> order;
  for (const XmlNode& file : FindDescendantElements(root, "FILE")) {
    order.push_back(*file.GetAttribute("n"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "4"}));
  // This is FILE 2, which has no children; the empty result shows that the starting element is not
  // part of its own descendants.
  EXPECT_TRUE(FindDescendantElements(root.FirstChild().FirstChild(), "FILE").empty());
  EXPECT_EQ(FindDescendantElement(root, "Y").Name(), "Y");
  EXPECT_TRUE(FindDescendantElement(root, "Z").IsNull());
  EXPECT_TRUE(FindDescendantElement(XmlNode(), "FILE").IsNull());
  // Text and CDATA children each give a piece and the comment gives none, though it separates "b"
  // from "d". The element list is a temporary, so the views must not depend on it.
  std::vector<std::string_view> pieces = TextPieces(FindDescendantElements(root, "FILE")[3]);
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"a", "b", "d"}));
  // A deep document is walked without recursion.
  std::string deep;
  // The nesting is deep enough to exhaust a typical call stack if each level took a call, and
  // LoadXMLRoot has to cope with the same depth first.
  for (int i = 0; i < 100000; ++i) deep += "<D>";
  deep += "<FILE/>";
  for (int i = 0; i < 100000; ++i) deep += "</D>";
  EXPECT_EQ(FindDescendantElements(LoadXMLRoot(deep), "FILE").size(), 1u);
}

// A parser turns a raw tab or line break in an attribute value into a space, so these characters
// must be written as references to come back unchanged.
TEST(TextHelpersTest, EscapeXmlAttributeRoundTripsThroughTheParser) {
  const std::string values[] = {"plain", "a\" b='c' & <d>", "tab\tline\r\nend", "\x01\x1F",
                                "Файл.dll"};
  EXPECT_EQ(EscapeXmlAttribute("a\"&<>\t"), "a&quot;&amp;&lt;&gt;&#9;");
  for (const std::string& value : values) {
    XmlNode root = LoadXMLRoot("<R v=\"" + EscapeXmlAttribute(value) + "\"/>");
    EXPECT_EQ(root.GetAttribute("v"), value);
  }
}

// Well-formed bytes are not enough, because the decoded character must be allowed in XML too. The
// bytes C0 AF decode to 2F, a slash that needs just one byte; ED A0 80 gives D800, a surrogate; F4
// 90 80 80 gives 110000, one past the last code point.
TEST(TextHelpersTest, IsXmlTextAcceptsOnlyWellFormedUtf8OfXmlCharacters) {
  struct Case {
    std::string text;
    bool expected;
  } cases[] = {
      {"", true},
      {"Sub\\File.DLL", true},
      {"tab\tcr\rlf\n", true},
      {"Файл \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {std::string("a\0b", 3), false},
      {"bell\x07", false},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xEF\xBF\xBE", false},      // U+FFFE
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xFF", false},
      {"\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsXmlText(c.text), c.expected) << c.text;
}

// Case decides between the two siblings, and a spelling that fits neither finds nothing. A null
// parent gives a null result, so lookups can be chained without a check between them.
TEST(ElementHelpersTest, NamesAreMatchedExactly) {
  XmlNode root = LoadXMLRoot("<r><TASK n=\"1\"/><task n=\"2\"/></r>");
  EXPECT_EQ(FindChildElement(root, "task").GetAttribute("n"), "2");
  EXPECT_EQ(FindChildElement(root, "TASK").GetAttribute("n"), "1");
  EXPECT_TRUE(FindChildElement(root, "Task").IsNull());
  EXPECT_TRUE(FindChildElement(XmlNode(), "task").IsNull());
}

// Text, CDATA and comments are nodes as well, so the first child of an element need not be an
// element. No child element and a null parent both end in a null node.
TEST(ElementHelpersTest, FirstChildElementSkipsOtherNodes) {
  XmlNode root = LoadXMLRoot("<r>text<![CDATA[c]]><!--x--><first/><second/></r>");
  EXPECT_EQ(FirstChildElement(root).Name(), "first");
  EXPECT_TRUE(FirstChildElement(LoadXMLRoot("<r>only</r>")).IsNull());
  EXPECT_TRUE(FirstChildElement(XmlNode()).IsNull());
}

// The match is exact, so the lower-case sibling is passed over along with the other element and
// the text. A null result ends a loop over equal names, and a null start is allowed.
TEST(ElementHelpersTest, NextSameNameSiblingSkipsOtherNames) {
  XmlNode root = LoadXMLRoot("<R><RESOURCE n=\"1\"/><OTHER/>t<resource/><RESOURCE n=\"2\"/></R>");
  XmlNode first = FindChildElement(root, "RESOURCE");
  XmlNode second = NextSameNameSibling(first);
  EXPECT_EQ(second.GetAttribute("n"), "2");
  EXPECT_TRUE(NextSameNameSibling(second).IsNull());
  EXPECT_TRUE(NextSameNameSibling(XmlNode()).IsNull());
}

// Direct children count, not deeper ones: "b" and "d" are joined, while "nested" belongs to the
// inner element and the plain text is ignored.
TEST(ElementHelpersTest, GetCDataTextJoinsOnlyCDataChildren) {
  XmlNode root = LoadXMLRoot("<r>a<![CDATA[b]]><x><![CDATA[nested]]></x>c<![CDATA[d]]></r>");
  EXPECT_EQ(GetCDataText(root), "bd");
  EXPECT_EQ(GetCDataText(LoadXMLRoot("<r>text only</r>")), "");
  EXPECT_EQ(GetCDataText(XmlNode()), "");
}

// The search goes in depth first, so the MESSAGE inside x wins although the other one is closer to
// the root.
TEST(ElementHelpersTest, GetTagCDataTextTakesTheFirstDescendantInDocumentOrder) {
  XmlNode root = LoadXMLRoot(
      "<ERROR><x><MESSAGE><![CDATA[deep]]></MESSAGE></x>"
      "<MESSAGE><![CDATA[shallow]]></MESSAGE><ALTERMSG>plain</ALTERMSG></ERROR>");
  EXPECT_EQ(GetTagCDataText(root, "MESSAGE"), "deep");
  EXPECT_EQ(GetTagCDataText(root, "ALTERMSG"), "");  // plain text is no CDATA
  EXPECT_EQ(GetTagCDataText(root, "message"), "");
  EXPECT_EQ(GetTagCDataText(root, "ERROR"), "");  // the element itself is not searched
  EXPECT_EQ(GetTagCDataText(XmlNode(), "MESSAGE"), "");
}

// ---- Node helpers ----

TEST(NodeHelpersTest, NewXMLRootCreatesAVersionedDocument) {
  XmlNode root = NewXMLRoot("ERROR");
  EXPECT_EQ(root.Name(), "ERROR");
  EXPECT_EQ(root.Xml(), "<ERROR/>");
  EXPECT_EQ(root.OwnerDocument().Xml(), "<?xml version=\"1.0\"?><ERROR/>");
  // Nodes compare by identity, so the handle reached through the document must equal the one first
  // returned.
  EXPECT_EQ(root.DocumentElement(), root);
}

TEST(NodeHelpersTest, LoadXMLRootSkipsDeclarationCommentAndInstruction) {
  XmlNode root = LoadXMLRoot(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<!-- c -->\n<?pi x?><ROOT/>");
  EXPECT_EQ(root.Name(), "ROOT");
}

TEST(NodeHelpersTest, LoadXMLRootReadsTextAsUtf8) {
  XmlNode root = LoadXMLRoot("<r name=\"Обновление\">текст</r>");
  EXPECT_EQ(root.GetAttribute("name"), "Обновление");
  EXPECT_EQ(root.Text(), "текст");
}

TEST(NodeHelpersTest, LoadXMLRootWithoutAnElement) {
  const std::string prefix = "XML format error: root not found!\r\r";
  // The excerpt is empty here, yet the two carriage returns before it stay.
  EXPECT_EQ(ErrorOf([] { LoadXMLRoot(""); }), prefix);
  EXPECT_EQ(ErrorOf([] { LoadXMLRoot("<!--x-->"); }), prefix + "<!--x-->");

  // Only the first 100 characters follow, and a character is never cut.
  std::string longText = "<!--" + std::string(94, 'a') + "Яbcdef-->";
  // The opening mark and the 94 letters make 98 characters, so two more fit. The first of them
  // takes two bytes, so the excerpt is 101 bytes long and a cut after 100 bytes would lose the
  // "b".
  EXPECT_EQ(ErrorOf([&] { LoadXMLRoot(longText); }), prefix + "<!--" + std::string(94, 'a') + "Яb");
}

// A parser error is reported with its own reason; the message about a missing root is kept for
// text that holds no element.
TEST(NodeHelpersTest, LoadXMLRootOnTextThatDoesNotParse) {
  EXPECT_EQ(ErrorOf([] { LoadXMLRoot("<a><b></a>"); }),
            "Error loading XML:\r\nStart-end tags mismatch");
  EXPECT_EQ(ErrorOf([] { LoadXMLRoot("<?xml version=\"1.0\"?><a/><!--c--><b/>"); }),
            "Error loading XML:\r\nMore than one top-level element");
}

// One requested name and whether each of the two lookup families should find it.
struct NameMatchCase {
  const char* asked;
  bool foundByNode;     // FindChildNode: ASCII case ignored
  bool foundByElement;  // FindChildElement: exact
};

class ChildNameMatchTest : public testing::TestWithParam<NameMatchCase> {};

// Runs the same name through both families on one tree, so the difference in case handling is
// visible side by side. The node output must be null exactly when the lookup reports false.
TEST_P(ChildNameMatchTest, NodeHelpersIgnoreAsciiCaseElementHelpersDoNot) {
  const NameMatchCase& c = GetParam();
  XmlNode root = LoadXMLRoot("<r>text<TASK/><Задача/></r>");
  XmlNode child;
  EXPECT_EQ(FindChildNode(root, c.asked, child), c.foundByNode);
  EXPECT_EQ(child.IsNull(), !c.foundByNode);
  EXPECT_EQ(FindChildElement(root, c.asked).IsNull(), !c.foundByElement);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChildNameMatchTest,
    testing::Values(NameMatchCase{"task", true, false}, NameMatchCase{"TASK", true, true},
                    NameMatchCase{"tAsK", true, false}, NameMatchCase{"Задача", true, true},
                    NameMatchCase{"ЗАДАЧА", false, false},  // not ASCII
                    NameMatchCase{"tas", false, false}, NameMatchCase{"", false, false}));

// The returned child keeps its spelling from the document, while the error quotes the name as it
// was asked for.
TEST(NodeHelpersTest, GetChildNodeNamesTheMissingChild) {
  XmlNode root = LoadXMLRoot("<r><Resource/></r>");
  EXPECT_EQ(GetChildNode(root, "RESOURCE").Name(), "Resource");
  EXPECT_EQ(ErrorOf([&] { GetChildNode(root, "status"); }),
            "XML format error: child node with name \"status\" not found");
}

// The child to set, the document before the call and the exact XML expected after it.
struct SetCDataCase {
  const char* name;
  const char* before;
  const char* after;
};

class SetChildCDataTest : public testing::TestWithParam<SetCDataCase> {};

// Checks the returned section, the whole serialized tree and the value read back, so a stray node
// left beside the new section would show up in the XML.
TEST_P(SetChildCDataTest, StoresTheValueAsCData) {
  const SetCDataCase& c = GetParam();
  XmlNode root = LoadXMLRoot(c.before);
  XmlNode section = SetChildCData(root, c.name, "new");
  EXPECT_EQ(section.Kind(), XmlNodeKind::CData);
  EXPECT_EQ(section.Value(), "new");
  EXPECT_EQ(root.Xml(), c.after);
  // Reading back works in the case with other nodes kept too: for "old" followed by the section,
  // only the section counts and the result is "new".
  EXPECT_EQ(GetChildCData(root, c.name), Variant("new"));
}

// What happens depends on how many nodes the child holds. A single node that is not CDATA is kept,
// but when there are several, they are all removed, CDATA included.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetChildCDataTest,
    testing::Values(
        // One CDATA section: its value is replaced.
        SetCDataCase{"v", "<r><v><![CDATA[old]]></v></r>", "<r><v><![CDATA[new]]></v></r>"},
        // One other node: it stays and a section follows it.
        SetCDataCase{"v", "<r><v>old</v></r>", "<r><v>old<![CDATA[new]]></v></r>"},
        SetCDataCase{"v", "<r><v><e/></v></r>", "<r><v><e/><![CDATA[new]]></v></r>"},
        // Several nodes or none: the child ends with a single section.
        SetCDataCase{"v", "<r><v>a<![CDATA[b]]><e/></v></r>", "<r><v><![CDATA[new]]></v></r>"},
        SetCDataCase{"v", "<r><v/></r>", "<r><v><![CDATA[new]]></v></r>"},
        // The child is found ignoring ASCII case and keeps its spelling.
        SetCDataCase{"v", "<r><V><![CDATA[old]]></V></r>", "<r><V><![CDATA[new]]></V></r>"},
        // A missing child is appended after the existing children.
        SetCDataCase{"v", "<r><x/>t</r>", "<r><x/>t<v><![CDATA[new]]></v></r>"}));

// The handle is taken before the write and must still name the same section afterwards, so the
// value is changed inside the node instead of the node being exchanged.
TEST(NodeHelpersTest, SetChildCDataReplacesTheExistingSectionInPlace) {
  XmlNode root = LoadXMLRoot("<r><v><![CDATA[old]]></v></r>");
  XmlNode existing = FindChildElement(root, "v").FirstChild();
  EXPECT_EQ(SetChildCData(root, "v", "new"), existing);
}

// The sequence "]]>" ends a CDATA section and cannot stand inside one. The value survives only if
// it is spread over several sections, which GetChildCData joins again.
TEST(NodeHelpersTest, SetChildCDataWritesValuesAsText) {
  XmlNode root = NewXMLRoot("ERROR");
  SetChildCData(root, "MESSAGE", "Ошибка <1> & ]]> конец");
  SetChildCData(root, "code", Variant(int32_t{-5}));
  XmlNode back = LoadXMLRoot(root.Xml());
  EXPECT_EQ(GetChildCData(back, "message"), Variant("Ошибка <1> & ]]> конец"));
  EXPECT_EQ(GetChildCData(back, "CODE").ToString(), "-5");
}

// Null means that the child is missing, while a child without CDATA gives an empty string; callers
// can tell the two apart. Text between two sections is skipped, so "a", "x", "b" gives "ab".
TEST(NodeHelpersTest, GetChildCData) {
  XmlNode root =
      LoadXMLRoot("<r><text>plain</text><two><![CDATA[a]]>x<![CDATA[b]]></two><empty/></r>");
  EXPECT_TRUE(GetChildCData(root, "missing").IsNull());
  Variant plain = GetChildCData(root, "TEXT");
  EXPECT_FALSE(plain.IsNull());
  EXPECT_EQ(plain, Variant(""));
  EXPECT_EQ(GetChildCData(root, "two"), Variant("ab"));
  EXPECT_EQ(GetChildCData(root, "empty"), Variant(""));
}

// Attribute names are matched exactly, unlike the child names in the node helpers.
TEST(NodeHelpersTest, AttributeReaders) {
  XmlNode root = LoadXMLRoot("<ITEM NAME=\"core\" EMPTY=\"\" N=\"12\"/>");
  Variant value;
  std::string text = "stale";

  EXPECT_TRUE(GetAttr(root, "NAME", value));
  EXPECT_EQ(value, Variant("core"));
  EXPECT_FALSE(GetAttr(root, "name", value));  // attribute names are exact
  // A failed read clears the output instead of leaving the earlier "core" in it.
  EXPECT_TRUE(value.IsNull());

  EXPECT_TRUE(GetAttrStr(root, "EMPTY", text));
  EXPECT_EQ(text, "");
  text = "stale";
  // For the string form, a missing attribute and an empty one both leave an empty text, so the
  // return value is what separates them.
  EXPECT_FALSE(GetAttrStr(root, "ABSENT", text));
  EXPECT_EQ(text, "");

  EXPECT_EQ(GetAttrRequired(root, "N").ToInt32(), 12);
  EXPECT_EQ(ErrorOf([&] { GetAttrRequired(root, "REQUIRED"); }),
            "XMLPr: XML node \"ITEM\" has no attribute \"REQUIRED\"");

  EXPECT_EQ(GetAttrDef(root, "NAME", Variant("d")), Variant("core"));
  // The default replaces a missing attribute, not an empty one.
  EXPECT_EQ(GetAttrDef(root, "EMPTY", Variant("d")), Variant(""));
  EXPECT_EQ(GetAttrDef(root, "ABSENT", Variant(int32_t{3})), Variant(int32_t{3}));

  EXPECT_TRUE(GetAttrNotEmpty(root, "NAME", text));
  EXPECT_EQ(text, "core");
  // Here empty and missing are treated alike and both return false.
  EXPECT_FALSE(GetAttrNotEmpty(root, "EMPTY", text));
  EXPECT_FALSE(GetAttrNotEmpty(root, "ABSENT", text));
}

// Separates a child that exists from a child that has a value: found can be true while the value
// is null.
struct ChildValueCase {
  const char* xml;
  bool found;
  bool isNull;
  const char* value;  // when not null
};

class GetChildValueTest : public testing::TestWithParam<ChildValueCase> {};

// Runs the variant and the string form on the same input. Both must return the same flag, and
// where the variant is null the string form gives an empty text.
TEST_P(GetChildValueTest, ReadsTheSingleTextChild) {
  const ChildValueCase& c = GetParam();
  XmlNode root = LoadXMLRoot(c.xml);
  Variant value("stale");
  EXPECT_EQ(GetChildValue(root, "val", value), c.found);
  EXPECT_EQ(value.IsNull(), c.isNull);
  if (!c.isNull) {
    EXPECT_EQ(value, Variant(c.value));
  }

  std::string text = "stale";
  EXPECT_EQ(GetChildValueStr(root, "val", text), c.found);
  EXPECT_EQ(text, c.isNull ? "" : c.value);
}

// An empty child, one holding only spaces and one with an empty section are found but null. Spaces
// around real data in a section are kept, as in " data ".
INSTANTIATE_TEST_SUITE_P(
    Cases, GetChildValueTest,
    testing::Values(ChildValueCase{"<r><other>x</other></r>", false, true, ""},
                    ChildValueCase{"<r><val/></r>", true, true, ""},
                    ChildValueCase{"<r><val>  </val></r>", true, true, ""},
                    ChildValueCase{"<r><val><![CDATA[]]></val></r>", true, true, ""},
                    ChildValueCase{"<r><val>text</val></r>", true, false, "text"},
                    ChildValueCase{"<r><VAL>upper</VAL></r>", true, false, "upper"},
                    ChildValueCase{"<r><val><![CDATA[ data ]]></val></r>", true, false, " data "}));

// Content that is not one text or CDATA node raises instead of being joined or skipped, and even a
// lone comment counts as wrong content. The message quotes the name as the document spells it, so
// asking for "val" reports "Val".
TEST(NodeHelpersTest, GetChildValueRejectsOtherContent) {
  XmlNode root = LoadXMLRoot(
      "<r><Val><e/></Val><mixed>a<![CDATA[b]]></mixed><commented><!--c--></commented></r>");
  Variant value;
  std::string text;
  EXPECT_EQ(ErrorOf([&] { GetChildValue(root, "val", value); }),
            "Element \"Val\" does not contain a single text node");
  EXPECT_EQ(ErrorOf([&] { GetChildValue(root, "mixed", value); }),
            "Element \"mixed\" does not contain a single text node");
  EXPECT_EQ(ErrorOf([&] { GetChildValueStr(root, "commented", text); }),
            "Element \"commented\" does not contain a single text node");
}

// ---- Text helpers ----

struct TagValueCase {
  const char* text;
  const char* tag;
  bool found;
  const char* value;
};

class ExtractTagValueTest : public testing::TestWithParam<TagValueCase> {};

// This helper scans the text itself, so the inputs need not be whole XML documents.
TEST_P(ExtractTagValueTest, DecodesTheValue) {
  const TagValueCase& c = GetParam();
  std::string value = "stale";
  EXPECT_EQ(ExtractTagValue(c.text, c.tag, value), c.found);
  EXPECT_EQ(value, c.value);
}

// The opening tag counts only when a CDATA section follows it directly; a space between them or
// other case means not found, and the search moves on to a later tag. References are decoded
// between sections but not inside them: x, then "&amp;", then y gives "x&y", while "&amp;" within
// a section stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractTagValueTest,
    testing::Values(
        TagValueCase{"<a>x</a>", "a", false, ""},
        TagValueCase{"<a> <![CDATA[x]]></a>", "a", false, ""},
        TagValueCase{"<A><![CDATA[x]]></A>", "a", false, ""}, TagValueCase{"", "a", false, ""},
        TagValueCase{"<a><![CDATA[x]]></a>", "a", true, "x"},
        TagValueCase{"<a><![CDATA[]]></a>", "a", true, ""},
        TagValueCase{"<a><![CDATA[x]]>&amp;<![CDATA[y]]></a>", "a", true, "x&y"},
        TagValueCase{"<r><b>t</b><a><![CDATA[<b>&amp;</b>]]></a></r>", "a", true, "<b>&amp;</b>"},
        TagValueCase{"<a>x</a><a><![CDATA[second]]></a>", "a", true, "second"},
        TagValueCase{"<a><![CDATA[1]]>&lt;&gt;&quot;&apos;&amp;2</a>", "a", true, "1<>\"'&2"},
        TagValueCase{"<a><![CDATA[]]>&#65;&#x42;&#x42f;&#1071;&#x1F600;</a>", "a", true,
                     "ABЯЯ\U0001F600"},
        TagValueCase{"<a><![CDATA[]]>&#13;&#10;</a>", "a", true, "\r\n"},
        TagValueCase{"<a><![CDATA[line]]>\r\nnext</a>", "a", true, "line\r\nnext"}));

// In these texts the tag and the start of its section are present, so the value has been located
// and its defect raises. A tag that is not there at all returns false instead.
TEST(ExtractTagValueTest, MalformedValuesFail) {
  const char* cases[] = {
      "<a><![CDATA[x]]><b/></a>",            // markup other than CDATA before the closing tag
      "<a><![CDATA[x]]></b>",                // another closing tag
      "<a><![CDATA[x]]>",                    // no closing tag
      "<a><![CDATA[x</a>",                   // CDATA without its end
      "<a><![CDATA[x]]>&amp</a>",            // "&" without ";"
      "<a><![CDATA[x]]>&nbsp;</a>",          // unknown entity
      "<a><![CDATA[x]]>&;</a>",              // empty reference
      "<a><![CDATA[x]]>&#;</a>",             // no digits
      "<a><![CDATA[x]]>&#x;</a>",            // no hex digits
      "<a><![CDATA[x]]>&#12a;</a>",          // not a number
      "<a><![CDATA[x]]>&#-5;</a>",           // signed
      "<a><![CDATA[x]]>&#0;</a>",            // not an XML character
      "<a><![CDATA[x]]>&#xD800;</a>",        // a surrogate
      "<a><![CDATA[x]]>&#x110000;</a>",      // beyond Unicode
      "<a><![CDATA[x]]>&#99999999999;</a>",  // overflow
  };
  for (const char* text : cases) {
    // The content after an error is not checked, so callers should not rely on it.
    std::string value;
    EXPECT_EQ(ErrorOf([&] { ExtractTagValue(text, "a", value); }), "Invalid XML format") << text;
  }
}

// A text, its two markers and the expected result; the value is empty when either marker is not
// found.
struct BetweenCase {
  const char* text;
  const char* open;
  const char* close;
  bool found;
  const char* value;
};

class ExtractBetweenTest : public testing::TestWithParam<BetweenCase> {};

// The closing marker is searched for from the end of the opening one, so a quote earlier in the
// text does not matter.
TEST_P(ExtractBetweenTest, FindsTheTextBetweenMarkers) {
  const BetweenCase& c = GetParam();
  std::string value = "stale";
  EXPECT_EQ(ExtractBetween(c.text, c.open, c.close, value), c.found);
  EXPECT_EQ(value, c.value);
}

// In "aba" the marker "ab" ends at index 2, where only "a" is left, so "ba" at index 1 is not
// accepted. Markers next to each other are a match with an empty value, and the first pair wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractBetweenTest,
    testing::Values(BetweenCase{"<r job_id=\"17\" x=\"2\"/>", "job_id=\"", "\"", true, "17"},
                    BetweenCase{"ab", "a", "b", true, ""},
                    BetweenCase{"\" before job_id=\"", "job_id=\"", "\"", false, ""},
                    BetweenCase{"no marker", "job_id=\"", "\"", false, ""},
                    BetweenCase{"aba", "ab", "ba", false, ""},  // close overlaps the open marker
                    BetweenCase{"[1][2]", "[", "]", true, "1"},
                    BetweenCase{"OK=\"1\"", "ok=\"", "\"", false, ""}));

// Shares the marker rules of ExtractBetween but raises where that one returns false.
TEST(ExtractValTest, MissingMarkerFails) {
  EXPECT_EQ(ExtractVal("<r ok=\"1\"/>", "ok=\"", "\""), "1");
  EXPECT_EQ(ErrorOf([] { ExtractVal("<r/>", "ok=\"", "\""); }),
            "XMLPr.ExtractVal:\rXML format error!");
}

TEST(ExtractIntTest, ConvertsTheValue) {
  EXPECT_EQ(ExtractInt("job_id=\"42\"", "job_id=\"", "\""), 42);
  EXPECT_EQ(ExtractInt("n=\"-7\"", "n=\"", "\""), -7);
  EXPECT_EQ(ExtractInt("n=\"+3\"", "n=\"", "\""), 3);
  EXPECT_EQ(ExtractInt("n=\"2147483647\"", "n=\"", "\""), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would give a wider type.
  EXPECT_EQ(ExtractInt("n=\"-2147483648\"", "n=\"", "\""), -2147483647 - 1);
}

// The text between the markers must be the number and nothing else. Even the leading space in " 1"
// is refused, which StrToInt on its own would accept.
TEST(ExtractIntTest, TextThatIsNoIntegerRaisesAConversionError) {
  const char* values[] = {"abc", "", "12x", "1.5", "2147483648", "+-5", "-", " 1"};
  for (const char* v : values) {
    std::string text = std::string("n=\"") + v + "\"";
    try {
      ExtractInt(text, "n=\"", "\"");
      ADD_FAILURE() << "no error for '" << v << "'";
    } catch (const EConvertError& error) {
      // The message quotes the extracted value, not the text around it.
      EXPECT_EQ(error.Message(), fmt::format("'{}' is not a valid integer value", v));
    }
  }
}

// A missing marker must stay distinguishable from a bad number, because callers may catch
// EConvertError separately.
TEST(ExtractIntTest, MissingMarkerIsAFormatErrorNotAConversionError) {
  try {
    ExtractInt("<r/>", "job_id=\"", "\"");
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    // Comparing the class name proves that the base class itself was raised, since this handler
    // would catch derived classes as well.
    EXPECT_STREQ(error.ClassName(), "Exception");
    EXPECT_EQ(error.Message(), "XMLPr.ExtractVal:\rXML format error!");
  }
}

// One input with its result in both modes, where a line feed reference becomes CRLF or a bare line
// feed.
struct LineBreakCase {
  const char* text;
  const char* withCrLf;
  const char* withLf;
};

class DecodeLineBreakRefsTest : public testing::TestWithParam<LineBreakCase> {};

// In both modes the reference to 13 is dropped and the one to 10 becomes the break. That is why
// the pair "&#13;&#10;" gives one CRLF and not a doubled carriage return.
TEST_P(DecodeLineBreakRefsTest, ReplacesOnlyCrAndLfReferences) {
  const LineBreakCase& c = GetParam();
  EXPECT_EQ(DecodeLineBreakRefs(c.text, true), c.withCrLf);
  EXPECT_EQ(DecodeLineBreakRefs(c.text, false), c.withLf);
}

// Only the exact decimal forms are replaced: hexadecimal ones, other numbers and a reference
// without its semicolon pass through. In "&#1&#10;0;" the unfinished start is copied and the
// complete reference after it is still recognized.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeLineBreakRefsTest,
    testing::Values(LineBreakCase{"a&#13;&#10;b", "a\r\nb", "a\nb"},
                    LineBreakCase{"a&#11;b", "a&#11;b", "a&#11;b"}, LineBreakCase{"", "", ""},
                    LineBreakCase{"x&#13;y", "xy", "xy"},
                    LineBreakCase{"&#10;&#10;", "\r\n\r\n", "\n\n"},
                    LineBreakCase{"&amp;&#11;&#10;&lt;&#10", "&amp;&#11;\r\n&lt;&#10",
                                  "&amp;&#11;\n&lt;&#10"},
                    LineBreakCase{"&#1&#10;0;", "&#1\r\n0;", "&#1\n0;"},
                    LineBreakCase{"&#x0A;&#xD;", "&#x0A;&#xD;", "&#x0A;&#xD;"}));

TEST(DecodeLineBreakRefsTest, ReturnsTheInputItselfWhenNothingIsReplaced) {
  // The string has to be long enough to live on the heap. A short one is stored inside the object,
  // and moving it would change the address even without a copy of the buffer.
  std::string text(1000, 'x');
  const char* buffer = text.data();
  // After the move, text may no longer be read, which is why the content is compared with a newly
  // built string.
  std::string result = DecodeLineBreakRefs(std::move(text), true);
  EXPECT_EQ(result.data(), buffer);
  EXPECT_EQ(result, std::string(1000, 'x'));
}

// ---- Threads ----

TEST(XmlHelpersThreadTest, SeparateDocumentsOnSeparateThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  // Sized before the threads start and not resized afterwards. Each thread changes only its own
  // element, so the counters need no lock.
  std::vector<int> matches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop variable changes while earlier threads are
    // still running.
    threads.emplace_back([t, &matches] {
      for (int round = 0; round < kRounds; ++round) {
        XmlNode root = NewXMLRoot("ERROR");
        // There are fewer than 1000 rounds, so the codes of different threads cannot collide:
        // thread 2 in round 5 writes 2005, and a value from another thread would be noticed.
        root.SetAttribute("code", t * 1000 + round);
        SetChildCData(root, "MESSAGE", fmt::format("thread {} round {}", t, round));
        XmlNode back = LoadXMLRoot(root.Xml());
        if (GetAttrRequired(back, "code").ToInt32() == t * 1000 + round &&
            GetTagCDataText(back, "MESSAGE") == fmt::format("thread {} round {}", t, round)) {
          ++matches[t];
        }
      }
    });
  }
  // The counters may be read only after the joins, which also make the writes of the threads
  // visible here.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(matches[t], kRounds) << "thread " << t;
}

}  // namespace
