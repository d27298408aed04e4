/*
 * Runs RootStartTagAttributes over a table of whole texts and compares the name and value pairs it
 * returns, in document order, with the expected ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/XmlHelpers.h"

namespace {

using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

struct StartTagCase {
  std::string text;
  // Views of string literals, so they stay valid throughout. An empty list is expected both for an
  // element without attributes and for text without an element.
  Attributes attributes;
};

TEST(XmlStartTagTest, RootStartTagAttributesReadsTheFirstStartTagOnly) {
  const StartTagCase cases[] = {
      {R"(<r a="1" b='two'/>)", {{"a", "1"}, {"b", "two"}}},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- c --><!DOCTYPE r>\t<r x = \"y\">",
       {{"x", "y"}}},
      // Raw values: no entity is expanded.
      {R"(<r v="a&amp;b"><child w="no"/></r>)", {{"v", "a&amp;b"}}},
      // What cannot be read ends the list quietly.
      {R"(<r a="1" b=2 c="3">)", {{"a", "1"}}},
      {R"(<r a="unclosed)", {}},
      {"no element", {}},
      {"", {}},
      {"<r>", {}},
  };
  for (const StartTagCase& c : cases) {
    EXPECT_EQ(RootStartTagAttributes(c.text), c.attributes) << c.text;
  }
}

}  // namespace
