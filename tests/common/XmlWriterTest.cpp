// The XML writer against the library's own printer: every document must come out byte for
// byte as pugixml prints it with format_raw.

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "common/XmlHelpers.h"
#include "common/XmlWriter.h"

namespace {

// The empty indent and format_raw keep added line breaks and indentation out, and the fixed
// encoding makes the bytes UTF-8, so the result can be compared with the writer's string directly.
std::string LibraryText(pugi::xml_node node) {
  std::ostringstream stream;
  node.print(stream, "", pugi::format_raw, pugi::encoding_utf8);
  return stream.str();
}

// Every byte from 1 to 255 once, then Cyrillic letters.
std::string EveryByte() {
  std::string bytes;
  // Zero is left out because the text is handed over through c_str(), where it would end the
  // string early.
  for (int c = 1; c < 256; ++c) bytes.push_back(static_cast<char>(c));
  // The single bytes from 128 up do not form valid UTF-8 in this order, while the Cyrillic tail
  // does, so both kinds are compared.
  return bytes + "Приём";
}

TEST(XmlWriterTest, BuiltDocumentsComeOutAsTheLibraryPrintsThem) {
  struct Case {
    const char* what;
    // A plain function pointer, so a builder cannot capture anything and has only the empty
    // document it is given to work on.
    void (*build)(pugi::xml_document&);
  } cases[] = {
      {"every byte in an attribute and in text",
       [](pugi::xml_document& doc) {
         pugi::xml_node root = doc.append_child("root");
         root.append_attribute("all").set_value(EveryByte().c_str());
         root.append_child(pugi::node_pcdata).set_value(EveryByte().c_str());
       }},
      {"CDATA sections holding their terminator",
       [](pugi::xml_document& doc) {
         pugi::xml_node root = doc.append_child("R");
         // A CDATA section cannot contain its own terminator, so the value is split between
         // sections: "a]]>b" comes out as <![CDATA[a]]]]><![CDATA[>b]]>.
         for (const char* value : {"a]]>b", "]]>", "]]]>>]]>", "", "x]]", "]", "plain; rows\n"}) {
           root.append_child(pugi::node_cdata).set_value(value);
         }
       }},
      {"empty elements, empty values and missing names",
       [](pugi::xml_document& doc) {
         // An empty name counts as no name in pugixml, which prints :anonymous in its place; the
         // writer has to do the same.
         pugi::xml_node root = doc.append_child("");
         root.append_attribute("");
         root.append_attribute("empty");
         root.append_child("leaf");
         root.append_child("parent").append_child(pugi::node_pcdata);
         root.append_child("text").text().set("");
       }},
      {"siblings and nesting",
       [](pugi::xml_document& doc) {
         pugi::xml_node root = doc.append_child("DATASETFETCH");
         root.append_attribute("recordCount").set_value("3");
         root.append_child("HEADER").append_child(pugi::node_cdata).set_value("a;b\n");
         pugi::xml_node deep = root.append_child("a");
         deep.append_child("b").append_child("c").append_attribute("x").set_value("<&>\"'");
         deep.append_child("d").append_child(pugi::node_pcdata).set_value("t<&>\"'");
         root.append_child("RESULT");
       }},
      {"comments, instructions, declaration and document type",
       [](pugi::xml_document& doc) {
         // parse_full is needed here: the default flags drop comments, instructions, the
         // declaration and the document type while parsing.
         doc.load_string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE r><r><!--a--b-c---->"
             "<?pi some value?><x/></r>",
             pugi::parse_full);
         // A hyphen right before the closing --> is not allowed in XML, so the printer puts a
         // space after it.
         doc.child("r").append_child(pugi::node_comment).set_value("ends with -");
       }},
      {"character data inside the element itself",
       [](pugi::xml_document& doc) {
         // With parse_embed_pcdata the text "one & two" becomes the value of <a> itself instead of
         // a child text node, so a writer that looked only at children would lose it.
         doc.load_string("<r><a>one &amp; two</a><b x=\"1\">v<c/></b><e>&#0;</e></r>",
                         pugi::parse_default | pugi::parse_embed_pcdata);
       }},
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    c.build(doc);
    EXPECT_EQ(WriteXml(doc), LibraryText(doc)) << c.what;
    EXPECT_EQ(WriteXml(doc.document_element()), LibraryText(doc.document_element())) << c.what;
    // A node inside the document gives its own subtree alone.
    pugi::xml_node inner = doc.document_element().first_child();
    // Depending on the case this is a text node, a CDATA section, a comment or an element, so
    // kinds other than elements are also written on their own.
    EXPECT_EQ(WriteXml(inner), LibraryText(inner)) << c.what;
  }
}

TEST(XmlWriterTest, NullNodeGivesNothingAndAppendKeepsWhatWasThere) {
  EXPECT_EQ(WriteXml(pugi::xml_node()), "");
  pugi::xml_document doc;
  doc.append_child("a").append_attribute("b").set_value("&");
  std::string text = "prefix:";
  AppendXml(text, doc);
  EXPECT_EQ(text, "prefix:<a b=\"&amp;\"/>");
}

TEST(XmlWriterTest, DeepDocumentsAreWrittenWithoutRecursion) {
  std::string source;
  constexpr int kDepth = 20000;
  // A writer calling itself for each level would need 20000 nested calls here. The source has no
  // whitespace, declaration or entities, so it must come back unchanged.
  for (int i = 0; i < kDepth; ++i) source += "<e a=\"1\">";
  source += "x";
  for (int i = 0; i < kDepth; ++i) source += "</e>";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(source.c_str()));
  EXPECT_EQ(WriteXml(doc), source);
}

TEST(XmlWriterTest, XmlNodeWritesThroughIt) {
  XmlNode root = NewXMLRoot("DATASETFETCH");
  root.SetAttribute("name", "a\"b");
  // The value holds "]]>", so the expected text below closes the first section after "]]" and
  // opens a second one for ">y".
  root.AppendChild("RESULT").AppendCData("1;x]]>y\n");
  EXPECT_EQ(root.Xml(),
            "<DATASETFETCH name=\"a&quot;b\"><RESULT><![CDATA[1;x]]]]><![CDATA[>y\n]]></RESULT>"
            "</DATASETFETCH>");
}

}  // namespace
