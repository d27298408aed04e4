/*
 * Checks the steps between the raw text of a task and its handling: peeking at the root, loading
 * within limits, verifying the trust code, reading the ignore entries and building an echo answer,
 * along with password digests. The tests share no state and can run in any order. Most
 * expectations are literal values, so a change in the digested text or in the output format shows
 * at once.
 */
#include <gtest/gtest.h>

#include "appserver/Digest.h"
#include "appserver/ErrorDocument.h"
#include "appserver/TaskAdmission.h"
#include "appserver/TaskDocument.h"
#include "common/MD5Digest.h"
#include "common/XmlHelpers.h"
#include "platform/Errors.h"

namespace {

// The digested text is the element name followed by the values of certain attributes, without
// their names or any separator: <X ID="5"/> gives "X5". OTHER and zip_result do not take part, so
// the third case has the digest of the second.
TEST(TrustCode, IsTheMd5OfNameAndIdentityAttributesInOrder) {
  struct Case {
    const char* task;
    const char* digest;  // MD5 of the concatenation, computed independently
  };
  const Case cases[] = {
      {"<X/>", "02129bb861061d1a052c592e2dc6b383"},           // "X"
      {"<X ID=\"5\"/>", "4dc1b469e5c13f47868c5fc0aea6d538"},  // "X5"
      {"<X ID=\"5\" OTHER=\"9\" zip_result=\"1\"/>", "4dc1b469e5c13f47868c5fc0aea6d538"},
      {"<CLIENTUPDATE action=\"get_resource_description\"/>", "2c660820e5df89e05b2de3e3fbf8630e"},
      {"<REFERENCE ref_name=\"ACCOUNTS\"/>", "cd3296d20a65ac711618ee71baee030d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeTrustCode(LoadXMLRoot(c.task)), c.digest) << c.task;
  }
  // Attribute order in the document does not matter; the fixed order does.
  XmlNode a = LoadXMLRoot(
      "<T action=\"a\" ID=\"1\" VERSION=\"2\" DOCUMENT_ID=\"3\" "
      "DOCUMENTCLASS_ID=\"4\" ref_name=\"r\"/>");
  // The same attributes as in `a`, written in reverse. Both must give "Ta1234r": name, action, ID,
  // VERSION, DOCUMENT_ID, DOCUMENTCLASS_ID, ref_name.
  XmlNode b = LoadXMLRoot(
      "<T ref_name=\"r\" DOCUMENTCLASS_ID=\"4\" DOCUMENT_ID=\"3\" "
      "VERSION=\"2\" ID=\"1\" action=\"a\"/>");
  EXPECT_EQ(ComputeTrustCode(a), MD5Hex("Ta1234r", false));
  EXPECT_EQ(ComputeTrustCode(a), ComputeTrustCode(b));
  // Cyrillic text is digested as UTF-8.
  EXPECT_EQ(ComputeTrustCode(LoadXMLRoot("<T ID=\"\xD1\x8F\"/>")), MD5Hex("T\xD1\x8F", false));
}

// TRUST_CODE is not part of the digested text, so setting it on the task leaves the expected code
// as it was.
TEST(TrustCode, CheckAcceptsOnlyTheRightCode) {
  XmlNode task = LoadXMLRoot("<X ID=\"5\"/>");
  EXPECT_FALSE(HasValidTrustCode(task));  // none at all
  task.SetAttribute("TRUST_CODE", "4dc1b469e5c13f47868c5fc0aea6d538");
  EXPECT_TRUE(HasValidTrustCode(task));
  // The same code in capitals: the letter case of the hex digits must not matter.
  task.SetAttribute("TRUST_CODE", "4DC1B469E5C13F47868C5FC0AEA6D538");
  EXPECT_TRUE(HasValidTrustCode(task));
  task.SetAttribute("TRUST_CODE", "02129bb861061d1a052c592e2dc6b383");  // the code of "X"
  EXPECT_FALSE(HasValidTrustCode(task));
  // The text is now "X6", so the code that was right for "X5" has to be refused.
  task.SetAttribute("ID", "6");
  task.SetAttribute("TRUST_CODE", "4dc1b469e5c13f47868c5fc0aea6d538");
  EXPECT_FALSE(HasValidTrustCode(task));
}

TEST(IgnoreEntries, MatchByCodeAndByParameterWhenOneIsGiven) {
  XmlNode task = LoadXMLRoot(
      "<TASK><A/><ignore_exception id=\"100\" param=\"P1\"/><ignore_exception id=\"200\"/></TASK>");
  // The <A/> child is no entry and is passed over; the other two keep their document order.
  std::vector<IgnoreEntry> entries = ReadIgnoreEntries(task);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].param, "P1");
  EXPECT_FALSE(entries[1].param.has_value());
  EXPECT_TRUE(IsIgnored(entries, "100", "P1"));
  EXPECT_FALSE(IsIgnored(entries, "100", "P2"));
  // An entry without a parameter covers its code with any parameter, while the entry for 100
  // matches "P1" alone.
  EXPECT_TRUE(IsIgnored(entries, "200", "anything"));
  EXPECT_FALSE(IsIgnored(entries, "300", "P1"));
  EXPECT_FALSE(IsIgnored({}, "100", "P1"));
}

TEST(EchoAnswer, CopiesTheTaskWithoutTheClientsStamps) {
  XmlNode task = LoadXMLRoot(
      "<ECHO action=\"run\" A=\"1\" TRUST_CODE=\"x\" zip_result=\"1\" timeout=\"1000\">"
      "<TEXT><![CDATA[value]]></TEXT><ignore_exception id=\"1\"/></ECHO>");
  EXPECT_EQ(EchoAnswer(task).Xml(),
            "<ECHO action=\"run\" A=\"1\"><TEXT><![CDATA[value]]></TEXT></ECHO>");
  // The task still carries its zip_result after the echo, so the stamps were dropped from a copy
  // and not from the task.
  EXPECT_TRUE(WantsZipResult(task));
  EXPECT_EQ(TaskAction(task), "run");
  EXPECT_FALSE(WantsZipResult(LoadXMLRoot("<X zip_result=\"0\"/>")));
}

// The result is "ver3:" and 32 capital hex digits. An empty password is digested like any other:
// D41D8CD9... is the MD5 of no bytes.
TEST(PasswordDigest, IsVer3AndUpperCaseMd5OfUtf8) {
  EXPECT_EQ(PasswordDigest(""), "ver3:D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(PasswordDigest("секрет"), "ver3:2C22D5C2ED37EA03DB53FF931E7A9CF6");
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  // A secret that is only the beginning of the other one must not match.
  EXPECT_FALSE(SameSecret("abc", "ab"));
}

// Peeking works on text that is not a complete document: the PUBLIC element is never closed, and
// an action value without its closing quote counts as empty. An action on a child must not be
// taken for the root's.
TEST(TaskAdmission, PeeksTheRootAndItsActionAlone) {
  const struct {
    const char* text;
    const char* name;
    const char* action;
  } cases[] = {
      {"<SESSIONPROVIDER action=\"login\" LOGIN=\"a\"/>", "SESSIONPROVIDER", "login"},
      {"<?xml version=\"1.0\"?>\r\n<!-- x --> <PUBLIC LOGIN='b' action='verify_cert'>", "PUBLIC",
       "verify_cert"},
      {"<CLIENTUPDATE><a action=\"login\"/></CLIENTUPDATE>", "CLIENTUPDATE", ""},
      {"no document", "", ""},
      {"<TASK action=\"unclosed", "TASK", ""},
  };
  for (const auto& c : cases) {
    const TaskRoot root = PeekTaskRoot(c.text);
    EXPECT_EQ(root.name, c.name) << c.text;
    EXPECT_EQ(root.action, c.action) << c.text;
  }
}

TEST(TaskAdmission, RefusesDeepAndCrowdedDocumentsAndTakesLargeOrdinaryOnes) {
  std::string deep;
  // The loop runs to kMaxDepth inclusive, which nests one level more than allowed.
  for (size_t i = 0; i <= task_admission::kMaxDepth; ++i) deep += "<a>";
  for (size_t i = 0; i <= task_admission::kMaxDepth; ++i) deep += "</a>";
  // Only two levels deep, so it is the number of elements that has to get it refused.
  std::string crowded = "<CLIENTUPDATE>";
  for (int i = 0; i < 200000; ++i) crowded += "<a/>";
  crowded += "</CLIENTUPDATE>";
  std::string files = "<CLIENTUPDATE action=\"compare_files\">";
  for (int i = 0; i < 20000; ++i) {
    files += "<FILE NAME=\"lib\\\\module" + std::to_string(i) + ".bpl\" CRC=\"123456789\"/>";
  }
  files += "</CLIENTUPDATE>";
  EXPECT_THROW(LoadBoundedTask(deep), ETaskRefused);
  EXPECT_THROW(LoadBoundedTask(crowded), ETaskRefused);
  size_t listed = 0;
  // The comparison adds 1 for a FILE and 0 for anything else.
  for (XmlNode file : ChildElements(LoadBoundedTask(files))) listed += file.Name() == "FILE";
  EXPECT_EQ(listed, 20000u);
  // Cutting three characters in front and four behind removes one <a> and one </a>. What is left
  // is exactly kMaxDepth levels, which must still load.
  EXPECT_EQ(LoadBoundedTask(deep.substr(3, deep.size() - 7)).Name(), "a");
}

}  // namespace
