#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/XmlHelpers.h"
#include "common/XmlNode.h"
#include "platform/Errors.h"

namespace {

// Keeps the order in which the enumeration yields the children, so one vector comparison checks
// both which elements appear and their sequence.
std::vector<std::string> Names(const TXMLChildNodeEnumeration& children) {
  std::vector<std::string> names;
  for (XmlNode child : children) names.push_back(child.Name());
  return names;
}

TEST(XmlNodeTest, RootKeepsItsDocumentAliveAlone) {
  XmlNode child;
  {
    XmlNode root = LoadXMLRoot("<r><a x=\"1\"><![CDATA[kept]]></a></r>");
    ASSERT_EQ(root.Document().use_count(), 1);  // the root is the only owner
    // The outer handle has to take its share of the document before root goes out of scope, or
    // nothing would own the document after the block.
    child = FirstChildElement(root);
  }
  // Every handle to the document is gone but this one; it must still work.
  ASSERT_FALSE(child.IsNull());
  EXPECT_EQ(child.Name(), "a");
  EXPECT_EQ(child.GetAttribute("x"), "1");
  EXPECT_EQ(child.Parent().Name(), "r");
  EXPECT_EQ(child.OwnerDocument().Xml(), "<r><a x=\"1\"><![CDATA[kept]]></a></r>");
}

// Reads on a null handle give empty results while changes throw, so lookups can be chained without
// a check but a write to nowhere does not pass silently.
TEST(XmlNodeTest, NullHandle) {
  XmlNode none;
  EXPECT_TRUE(none.IsNull());
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Kind(), XmlNodeKind::None);
  EXPECT_EQ(none.Name(), "");
  EXPECT_EQ(none.Xml(), "");
  EXPECT_EQ(none.Text(), "");
  // An absent attribute is an empty optional, which keeps it apart from an attribute whose value
  // is an empty string.
  EXPECT_FALSE(none.GetAttribute("a").has_value());
  EXPECT_TRUE(none.ChildNodes().empty());
  EXPECT_TRUE(none.FirstChild().IsNull());
  EXPECT_EQ(none, XmlNode());
  EXPECT_THROW(none.AppendChild("a"), Exception);
  EXPECT_THROW(none.SetAttribute("a", "b"), Exception);
  EXPECT_EQ(Names(none.ChildElements()), std::vector<std::string>{});
}

// Equality is identity, not content: the two a elements look alike yet differ, while one element
// reached by two routes compares equal.
TEST(XmlNodeTest, EqualityMeansSameNode) {
  XmlNode root = LoadXMLRoot("<r><a/><a/></r>");
  XmlNode first = FirstChildElement(root);
  XmlNode second = NextSameNameSibling(first);
  EXPECT_EQ(first, root.FirstChild());
  EXPECT_EQ(second.PreviousSibling(), first);
  EXPECT_NE(first, second);
  EXPECT_NE(first, XmlNode());
  // The same text parsed twice gives distinct documents and nodes.
  EXPECT_NE(LoadXMLRoot("<r/>"), LoadXMLRoot("<r/>"));
}

TEST(XmlNodeTest, ParsingKeepsCDataDistinctAndDropsWhitespaceOnlyText) {
  // Whitespace stands both between the elements and as the whole content of c. Both are dropped,
  // so c ends up with no children at all.
  XmlNode root = LoadXMLRoot("<r>\n  <a>text</a>\n  <b><![CDATA[data]]></b>\n  <c> </c>\n</r>");
  std::vector<XmlNode> children = root.ChildNodes();
  ASSERT_EQ(children.size(), 3u);  // no whitespace nodes between the elements
  EXPECT_EQ(children[0].FirstChild().Kind(), XmlNodeKind::Text);
  EXPECT_EQ(children[0].FirstChild().Value(), "text");
  EXPECT_EQ(children[1].FirstChild().Kind(), XmlNodeKind::CData);
  EXPECT_EQ(children[1].FirstChild().Value(), "data");
  EXPECT_TRUE(children[2].ChildNodes().empty());
  EXPECT_EQ(children[0].NextSibling(), children[1]);
}

TEST(XmlNodeTest, DocumentLevelNodesAreKept) {
  // LoadXMLRoot returns the element r, so the three nodes before it can only be seen through the
  // owner document, in source order.
  XmlNode root = LoadXMLRoot("<?xml version=\"1.0\"?><!-- note --><?app go?><r/>");
  std::vector<XmlNode> top = root.OwnerDocument().ChildNodes();
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[0].Kind(), XmlNodeKind::Declaration);
  EXPECT_EQ(top[1].Kind(), XmlNodeKind::Comment);
  EXPECT_EQ(top[1].Value(), " note ");
  EXPECT_EQ(top[2].Kind(), XmlNodeKind::ProcessingInstruction);
  EXPECT_EQ(top[2].Name(), "app");
  EXPECT_EQ(top[3], root);
  EXPECT_EQ(root.DocumentElement(), root);
}

TEST(XmlNodeTest, NumbersAreWrittenAsDecimalDigits) {
  XmlNode root = NewXMLRoot("r");
  root.SetAttribute("int", -42);
  root.SetAttribute("big", std::numeric_limits<int64_t>::max());
  // This value is 2^64 - 1; passed through a signed 64-bit integer it would come out as -1.
  root.SetAttribute("ubig", std::numeric_limits<uint64_t>::max());
  root.SetAttribute("variant", Variant(int32_t{7}));
  root.SetAttribute("text", "x");
  // The attribute set first stays first in the output below, so replacing a value keeps its
  // position.
  root.SetAttribute("int", 5);  // replaces, does not add
  EXPECT_EQ(root.Xml(),
            "<r int=\"5\" big=\"9223372036854775807\" ubig=\"18446744073709551615\" "
            "variant=\"7\" text=\"x\"/>");
  // The result tells whether there was anything to remove; a second removal gives false and does
  // not throw.
  EXPECT_TRUE(root.RemoveAttribute("text"));
  EXPECT_FALSE(root.RemoveAttribute("text"));
  EXPECT_FALSE(root.HasAttribute("text"));
  EXPECT_EQ(root.Attributes().size(), 4u);
}

TEST(XmlNodeTest, XmlOfOneNodeHasNoDeclarationAndRoundTrips) {
  XmlNode root = NewXMLRoot("TASK");
  root.SetAttribute("action", std::string("say \"<hi>\" & go"));
  XmlNode item = root.AppendChild("item");
  item.AppendText("a < b & c");
  // A CDATA section ends at the first ]]>, so this value cannot be written as one plain section,
  // yet GetCDataText must give it back whole.
  item.AppendCData("raw <b> & ]]> end");
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with the declaration.
  EXPECT_EQ(root.OwnerDocument().Xml().rfind("<?xml version=\"1.0\"?>", 0), 0u);
  std::string xml = root.Xml();
  EXPECT_EQ(xml.find("<?xml"), std::string::npos);
  EXPECT_EQ(xml.rfind("<TASK ", 0), 0u);

  XmlNode back = LoadXMLRoot(xml);
  EXPECT_EQ(back.GetAttribute("action"), "say \"<hi>\" & go");
  XmlNode backItem = FindChildElement(back, "item");
  EXPECT_EQ(backItem.FirstChild().Value(), "a < b & c");
  EXPECT_EQ(GetCDataText(backItem), "raw <b> & ]]> end");
  // Writing, parsing and writing again must give the same text, which also covers details the
  // single reads above do not look at.
  EXPECT_EQ(item.Xml(), backItem.Xml());
}

TEST(XmlNodeTest, TextJoinsTextAndCDataOfTheSubtree) {
  // The letters come from three depths and from both text and CDATA; they join in document order
  // without separators, and the comment's "no" is left out.
  XmlNode root = LoadXMLRoot("<r>a<x>b<![CDATA[c]]></x><!--no--><y><z>d</z></y></r>");
  EXPECT_EQ(root.Text(), "abcd");
  // SetText replaces the whole content, child elements and comment included, not just the text
  // nodes.
  root.SetText("new");
  EXPECT_EQ(root.Xml(), "<r>new</r>");
  root.SetText("");
  EXPECT_EQ(root.Xml(), "<r/>");
}

TEST(XmlNodeTest, BuildingOnTheWrongKindOfNodeFails) {
  XmlNode root = NewXMLRoot("r");
  XmlNode text = root.AppendText("t");
  EXPECT_THROW(text.AppendChild("e"), Exception);
  EXPECT_THROW(text.SetAttribute("a", "1"), Exception);
  EXPECT_THROW(root.SetValue("v"), Exception);
  XmlNode other = NewXMLRoot("other");
  // The root of another document is no child of this one, so removing it is refused rather than
  // ignored.
  EXPECT_THROW(root.RemoveChild(other), Exception);
}

TEST(XmlNodeTest, CopyAndRemoveAcrossDocuments) {
  XmlNode source = LoadXMLRoot("<s><a k=\"v\"><![CDATA[x]]></a></s>");
  XmlNode target = NewXMLRoot("t");
  // The returned handle is the new node inside target. RemoveChild below needs that one, since the
  // original still belongs to source.
  XmlNode copy = target.AppendCopy(FirstChildElement(source));
  EXPECT_EQ(target.Xml(), "<t><a k=\"v\"><![CDATA[x]]></a></t>");
  target.RemoveChild(copy);
  EXPECT_EQ(target.Xml(), "<t/>");
  EXPECT_EQ(source.Xml(), "<s><a k=\"v\"><![CDATA[x]]></a></s>");
}

TEST(XmlChildEnumerationTest, YieldsOnlyElementsInOrder) {
  XmlNode root = LoadXMLRoot("<r>t<a/><![CDATA[c]]><!--x--><b/>u<c/></r>");
  EXPECT_EQ(Names(ChildElements(root)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Names(ChildElements(LoadXMLRoot("<r>only text</r>"))), std::vector<std::string>{});
}

TEST(XmlChildEnumerationTest, EnumeratorStaysAtTheEnd) {
  XmlNode root = LoadXMLRoot("<r><a/>tail</r>");
  // The enumeration is a temporary that is gone after this statement, so the enumerator must hold
  // what it needs by itself.
  TXMLChildNodeEnumerator enumerator = ChildElements(root).GetEnumerator();
  EXPECT_TRUE(enumerator.Current().IsNull());
  ASSERT_TRUE(enumerator.MoveNext());
  EXPECT_EQ(enumerator.Current().Name(), "a");
  // The text "tail" is not an element, so the second step already ends the walk.
  EXPECT_FALSE(enumerator.MoveNext());
  EXPECT_TRUE(enumerator.Current().IsNull());
  root.AppendChild("late");  // the list was taken on the first step
  EXPECT_FALSE(enumerator.MoveNext());
}

TEST(XmlChildEnumerationTest, TheCurrentChildMayBeRemovedDuringTheWalk) {
  XmlNode root = LoadXMLRoot("<r><a/><b/><c/></r>");
  std::vector<std::string> seen;
  // A walk that followed sibling links from the removed node would lose its place after a.
  for (XmlNode child : ChildElements(root)) {
    seen.push_back(child.Name());
    root.RemoveChild(child);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(root.Xml(), "<r/>");
}

TEST(XmlNodeTest, DeepDocumentsAreWrittenWhole) {
  std::string source;
  constexpr int kDepth = 20000;
  for (int i = 0; i < kDepth; ++i) source += "<e a=\"1\">";
  source += "x";
  for (int i = 0; i < kDepth; ++i) source += "</e>";
  EXPECT_EQ(LoadXMLElement(source, true).Xml(), source);
}

TEST(XmlNodeTest, XmlEscapesValuesAndSplitsCDataAtItsTerminator) {
  XmlNode root = NewXMLRoot("DATASETFETCH");
  root.SetAttribute("name", "a\"b");
  root.AppendChild("RESULT").AppendCData("1;x]]>y\n");
  EXPECT_EQ(root.Xml(),
            "<DATASETFETCH name=\"a&quot;b\"><RESULT><![CDATA[1;x]]]]><![CDATA[>y\n]]></RESULT>"
            "</DATASETFETCH>");
}

}  // namespace
