/*
 * Checks how reply texts from the server become error objects, and how those travel on.
 * ParseServerResult turns a prefixed text into an INServerError; its ignore list can be written
 * into a task document as ignore_exception elements, and its content can be raised as an ENError.
 * CheckJobResult applies the same parsing to a job's result and, for a TASK document, matches
 * answers with task items and removes the completed ones. ExceptionToResultText goes the other way
 * and yields text that parses again. Jobs here are not run: they merely carry a task document and
 * a result text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "jobs/NServerHandlers.h"
#include "jobs/NServerJobs.h"
#include "jobs/NServerResult.h"
#include "platform/Errors.h"
#include "tests/jobs/JobsTestSupport.h"

namespace {

// Holds no separator, because the two ways of building a message differ: ParseServerResult joins
// with a CR, CreateFromServerResult with a space and a CR.
const std::string kServerError = "Произошла серверная ошибка";

// The `ignore_exception` children of a task element as "id/param" texts,
// "id" alone when there is no `param`.
std::vector<std::string> IgnoreElements(const XmlNode& task) {
  std::vector<std::string> found;
  for (XmlNode child : ChildElements(task)) {
    if (child.Name() != "ignore_exception") continue;
    // A missing id shows up as "?" instead of being dropped, so a malformed element fails the
    // comparison.
    std::string text = child.GetAttribute("id").value_or("?");
    // The slash is added whenever the attribute exists, even when empty: "200/" stands for
    // param="" and "200" for no param at all.
    if (auto param = child.GetAttribute("param")) text += "/" + *param;
    found.push_back(text);
  }
  return found;
}

std::vector<std::string> ChildNames(const XmlNode& node) {
  std::vector<std::string> names;
  for (XmlNode child : ChildElements(node)) names.push_back(child.Name());
  return names;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure a null
// pointer may come back, which is why some callers assert on it before reading.
INServerErrorPtr Parse(const std::string& text) {
  INServerErrorPtr error;
  EXPECT_TRUE(ParseServerResult(text, error)) << text;
  EXPECT_NE(error, nullptr);
  return error;
}

// ---- Text forms ----

struct ServerMessageCase {
  std::string text;
  int32_t code;
};

// At most four characters count, so ORV-12345 gives 1234. A shorter number counts when a space or
// the end follows it: "ORV-12 и текст" gives 12. Letters among the four, a leading space or
// nothing at all give -1.
TEST(ParseServerResultTest, ServerMessageTakesItsCodeFromTheFourCharactersAfterTheDash) {
  const ServerMessageCase cases[] = {
      {"ORV-1234", 1234},
      {"ORV-1234 что-то пошло не так", 1234},
      {"ORV-12 ", 12},
      {"ORV-12 и текст", 12},
      {"ORV-0008 сеанс завершён", 8},
      {"ORV-12345", 1234},
      {"ORV-ab12", -1},
      {"ORV-12ab", -1},
      {"ORV-", -1},
      {"ORV- 12", -1},
  };
  for (const auto& c : cases) {
    INServerErrorPtr error = Parse(c.text);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetCode(), c.code) << c.text;
    EXPECT_EQ(error->GetSourceType(), "ORV-");
    EXPECT_EQ(error->GetSourceData(), c.text);
    // The user sees the general sentence first and the whole server text, prefix included, after a
    // CR.
    EXPECT_EQ(error->GetMessage(), kServerError + "\r" + c.text);
    EXPECT_EQ(error->GetResponseData(), "");
    EXPECT_FALSE(error->GetIgnorable());
    EXPECT_FALSE(error->GetHandled());
  }
}

// The prefix must stand at the very start and match in case, and the dash belongs to it: "
// error:", "ERROR:" and "ORV1234" are all ordinary results.
TEST(ParseServerResultTest, TextWithoutAnErrorPrefixIsNoError) {
  const std::string texts[] = {"",           "<RESULT/>",   "ok",          "orv-1234",
                               "ERROR:<E/>", " error:<E/>", "Exception:x", "ORV1234"};
  for (const auto& text : texts) {
    // Starts with an object in the pointer, so the null check afterwards proves that a result
    // without an error clears what an earlier call left there.
    INServerErrorPtr error = std::make_shared<TNServerErrorIntf>("x", "", "", 0);
    EXPECT_FALSE(ParseServerResult(text, error)) << text;
    EXPECT_EQ(error, nullptr) << text;
  }
}

TEST(ParseServerResultTest, ErrorAndExceptionDocumentsDifferOnlyInResponseData) {
  const std::string document = "<ERROR code=\"5\"><MESSAGE><![CDATA[m]]></MESSAGE></ERROR>";
  INServerErrorPtr error = Parse("error:" + document);
  EXPECT_EQ(error->GetSourceType(), "error:");
  EXPECT_EQ(error->GetSourceData(), document);
  EXPECT_EQ(error->GetMessage(), "m");
  EXPECT_EQ(error->GetCode(), 5);
  EXPECT_FALSE(error->GetIgnorable());
  EXPECT_FALSE(error->HasIgnoreParams());
  // The response data is filled for "error:" and stays empty for "exception:"; everything else
  // read from the document is the same.
  EXPECT_EQ(error->GetResponseData(), document);

  INServerErrorPtr exception = Parse("exception:" + document);
  EXPECT_EQ(exception->GetSourceType(), "exception:");
  EXPECT_EQ(exception->GetSourceData(), document);
  EXPECT_EQ(exception->GetMessage(), "m");
  EXPECT_EQ(exception->GetCode(), 5);
  EXPECT_EQ(exception->GetResponseData(), "");
}

// Covers three tolerances at once: blanks around the document are cut off, the root may have
// another name than ERROR, and child names match in any case.
TEST(ParseServerResultTest, DocumentIsReadIgnoringTheCaseOfChildNames) {
  INServerErrorPtr error = Parse(
      "error:  <ERR code=\"-7\"><message><![CDATA[текст]]></message>"
      "<AlterMsg><![CDATA[подробно]]></AlterMsg><PARAMS><![CDATA[p=1]]></PARAMS></ERR>  ");
  EXPECT_EQ(error->GetSourceData(),
            "<ERR code=\"-7\"><message><![CDATA[текст]]></message>"
            "<AlterMsg><![CDATA[подробно]]></AlterMsg><PARAMS><![CDATA[p=1]]></PARAMS></ERR>");
  EXPECT_EQ(error->GetMessage(), "текст");
  EXPECT_EQ(error->GetExInfo(), "подробно");
  EXPECT_EQ(error->GetParams(), "p=1");
  EXPECT_EQ(error->GetCode(), -7);
}

// A code of 0 that is written out stays 0 here, and only a missing or unreadable one becomes -1.
// ENError::CreateFromServerResult is different and turns 0 into -1 as well.
TEST(ParseServerResultTest, MissingPartsReadAsEmptyAndMissingCodeAsMinusOne) {
  struct Case {
    std::string text;
    std::string message;
    int32_t code;
  };
  const Case cases[] = {
      {"error:<ERROR/>", "", -1},
      // A value written as plain text instead of CDATA reads as empty.
      {"error:<ERROR code=\"3\"><MESSAGE>plain</MESSAGE></ERROR>", "", 3},
      // A code that is no number does not hide the message.
      {"exception:<ERROR code=\"x1\"><MESSAGE><![CDATA[m]]></MESSAGE></ERROR>", "m", -1},
      {"error:<ERROR code=\"0\"/>", "", 0},
  };
  for (const auto& c : cases) {
    INServerErrorPtr error = Parse(c.text);
    EXPECT_EQ(error->GetMessage(), c.message) << c.text;
    EXPECT_EQ(error->GetExInfo(), "") << c.text;
    EXPECT_EQ(error->GetParams(), "") << c.text;
    EXPECT_EQ(error->GetCode(), c.code) << c.text;
  }
}

// Once the prefix is recognised the text is committed to being an error document. Nothing, plain
// text, an unclosed element and a comment without a root element all throw instead of counting as
// an ordinary result.
TEST(ParseServerResultTest, BrokenDocumentAfterThePrefixFails) {
  for (const std::string text : {"error:", "error:not xml", "exception:<A>", "error:<!-- -->"}) {
    INServerErrorPtr error;
    EXPECT_THROW(ParseServerResult(text, error), Exception) << text;
  }
}

// The outer list element is found in any case, but its entries must be named exactly
// IGNORE_PARAMS. Of the five children, OTHER and the lower-case entry are passed over and three
// remain.
TEST(ParseServerResultTest, IgnoreListIsReadInDocumentOrder) {
  INServerErrorPtr error = Parse(
      "error:<ERROR code=\"100\"><ignore_params>"
      "<IGNORE_PARAMS CODE=\"100\" PARAM=\"ACC-1\"/><OTHER CODE=\"5\"/>"
      "<IGNORE_PARAMS CODE=\"200\"/><ignore_params CODE=\"7\"/>"
      "<IGNORE_PARAMS CODE=\"300\" PARAM=\"\"/></ignore_params></ERROR>");
  EXPECT_TRUE(error->GetIgnorable());
  EXPECT_TRUE(error->HasIgnoreParams());
  ASSERT_EQ(error->GetIgnoreParamCount(), 3);
  EXPECT_EQ(error->GetIgnoreParamCode(0), "100");
  EXPECT_EQ(error->GetIgnoreParamValue(0), "ACC-1");
  EXPECT_EQ(error->GetIgnoreParamCode(1), "200");
  // A missing PARAM and an empty one both read as an empty string.
  EXPECT_EQ(error->GetIgnoreParamValue(1), "");
  EXPECT_EQ(error->GetIgnoreParamCode(2), "300");
  // The valid indices are 0 to 2; one past the end and a negative index both throw.
  EXPECT_THROW(error->GetIgnoreParamCode(3), Exception);
  EXPECT_THROW(error->GetIgnoreParamValue(-1), Exception);
}

// ---- Ignore lists written into task documents ----

class IgnoreParamsTest : public JobsFixture {
 protected:
  // The job serves as the holder of the task document that AssignIgnoreParams writes to.
  std::shared_ptr<TNServerJob> NewJob(const std::string& task = "<T a=\"1\"/>") {
    return TNServerJob::Create(session.get(), LoadXMLRoot(task), kJobFlagStartOnCaller);
  }
};

// The presence of the list element makes the error ignorable, even with no entries in it. With
// nothing listed, the error's own code, 42, is what gets written.
TEST_F(IgnoreParamsTest, EmptyIgnoreListIsIgnorableAndIgnoresTheOwnCode) {
  INServerErrorPtr error = Parse("error:<ERROR code=\"42\"><IGNORE_PARAMS/></ERROR>");
  EXPECT_TRUE(error->GetIgnorable());
  EXPECT_FALSE(error->HasIgnoreParams());
  EXPECT_EQ(error->GetIgnoreParamCount(), 0);
  auto job = NewJob();
  error->AssignIgnoreParams(job, false);
  EXPECT_EQ(IgnoreElements(job->GetTaskDoc()), std::vector<std::string>{"42"});
}

TEST_F(IgnoreParamsTest, CasesAreWrittenWithTheirParametersOrCodeOnly) {
  // Code 100 appears twice with different parameters. Both entries are kept, also when only codes
  // are written, so duplicates are not merged.
  const std::string text =
      "error:<ERROR code=\"9\"><IGNORE_PARAMS>"
      "<IGNORE_PARAMS CODE=\"100\" PARAM=\"ACC-1\"/><IGNORE_PARAMS PARAM=\"lost\"/>"
      "<IGNORE_PARAMS CODE=\"200\"/><IGNORE_PARAMS CODE=\"100\" PARAM=\"ACC-2\"/>"
      "</IGNORE_PARAMS></ERROR>";
  struct Case {
    bool codeOnly;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      // A case without a code is skipped; an empty parameter is written as param="".
      {false, {"100/ACC-1", "200/", "100/ACC-2"}},
      {true, {"100", "200", "100"}},
  };
  for (const auto& c : cases) {
    auto job = NewJob();
    Parse(text)->AssignIgnoreParams(job, c.codeOnly);
    EXPECT_EQ(IgnoreElements(job->GetTaskDoc()), c.written) << c.codeOnly;
    // The elements are appended after what the task already holds.
    EXPECT_EQ(job->GetTaskDoc().GetAttribute("a"), "1");
  }
}

// The list is not empty here, but its one entry has no code and is skipped. As that leaves nothing
// to write, the error's own code -5 is used, just as for an empty list.
TEST_F(IgnoreParamsTest, CasesWithoutCodesFallBackToTheOwnCode) {
  auto job = NewJob("<T><X/></T>");
  Parse(
      "error:<ERROR code=\"-5\"><IGNORE_PARAMS><IGNORE_PARAMS PARAM=\"p\"/>"
      "</IGNORE_PARAMS></ERROR>")
      ->AssignIgnoreParams(job, false);
  EXPECT_EQ(ChildNames(job->GetTaskDoc()), (std::vector<std::string>{"X", "ignore_exception"}));
  EXPECT_EQ(IgnoreElements(job->GetTaskDoc()), std::vector<std::string>{"-5"});
}

// Load reports whether the list element was found, not whether it held entries: an empty element
// gives true with no cases. Only the first such element is read, so code 4 from the second one
// does not appear.
TEST(TIgnoreParamsTest, LoadReadsOnlyTheExactName) {
  struct Case {
    std::string document;
    bool found;
    std::vector<std::string> cases;
  };
  const Case cases[] = {
      {"<E/>", false, {}},
      {"<E><ignore_params><IGNORE_PARAMS CODE=\"1\"/></ignore_params></E>", false, {}},
      {"<E><IGNORE_PARAMS/></E>", true, {}},
      {"<E><IGNORE_PARAMS><X CODE=\"0\"/><IGNORE_PARAMS CODE=\"1\" PARAM=\"a\"/>"
       "<ignore_params CODE=\"2\"/><IGNORE_PARAMS CODE=\"3\"/></IGNORE_PARAMS>"
       "<IGNORE_PARAMS><IGNORE_PARAMS CODE=\"4\"/></IGNORE_PARAMS></E>",
       true,
       {"1/a", "3/"}},
  };
  for (const auto& c : cases) {
    // A new list for each row, so entries from an earlier document cannot mix into the comparison.
    TIgnoreParams list;
    EXPECT_EQ(list.Load(LoadXMLRoot(c.document)), c.found) << c.document;
    std::vector<std::string> read;
    for (const TIgnoreParam& item : list) read.push_back(item.Code + "/" + item.Param);
    EXPECT_EQ(read, c.cases) << c.document;
  }
}

// Leaving out the third argument writes no param attribute at all, unlike a listed case with an
// empty parameter, which is written as param="".
TEST(TIgnoreParamsTest, AssignParamAppendsAndReturnsTheElement) {
  XmlNode task = NewXMLRoot("TASK");
  XmlNode first = TIgnoreParams::AssignParam(task, "10");
  XmlNode second = TIgnoreParams::AssignParam(task, "20", "P");
  EXPECT_EQ(first.Xml(), "<ignore_exception id=\"10\"/>");
  EXPECT_EQ(second.Xml(), "<ignore_exception id=\"20\" param=\"P\"/>");
  EXPECT_EQ(task.Xml(),
            "<TASK><ignore_exception id=\"10\"/><ignore_exception id=\"20\" param=\"P\"/></TASK>");
}

TEST(TIgnoreParamsTest, ServerListSurvivesTheRoundTripThroughATaskDocument) {
  // What the server listed comes back to it as the task's ignore_exception
  // elements, and reads again as the same cases.
  const std::string document =
      "<ERROR code=\"1\"><IGNORE_PARAMS><IGNORE_PARAMS CODE=\"11\" PARAM=\"Счёт 1\"/>"
      "<IGNORE_PARAMS CODE=\"12\" PARAM=\"a&amp;b\"/></IGNORE_PARAMS></ERROR>";
  TIgnoreParams list;
  ASSERT_TRUE(list.Load(LoadXMLRoot(document)));
  XmlNode task = NewXMLRoot("TASK");
  // The 1 is the error's own code. It must not turn up in the task, because the list has codes of
  // its own; a third element would fail the size check below.
  list.WriteTo(task, 1, false);
  // Going through text and back also tests escaping: the parameter a&b has to be written as an
  // entity and read as a plain ampersand.
  XmlNode reread = LoadXMLRoot(task.Xml());
  TIgnoreParams back;
  for (XmlNode item : ChildElements(reread)) {
    back.push_back({item.GetAttribute("id").value_or(""), item.GetAttribute("param").value_or("")});
  }
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Code, "11");
  EXPECT_EQ(back[0].Param, "Счёт 1");
  EXPECT_EQ(back[1].Code, "12");
  EXPECT_EQ(back[1].Param, "a&b");
}

// ---- ENError and server documents ----

TEST(ENErrorServerTest, CreateFromServerResultReadsAnErrorDocument) {
  // MESSAGE sits inside INNER on purpose: it is found below the first level too.
  const std::string text =
      "<ERROR code=\"77\"><INNER><MESSAGE><![CDATA[Сообщение]]></MESSAGE></INNER>"
      "<ALTERMSG><![CDATA[Подробно]]></ALTERMSG><PARAMS><![CDATA[x=1]]></PARAMS>"
      "<IGNORE_PARAMS><IGNORE_PARAMS CODE=\"77\" PARAM=\"p\"/></IGNORE_PARAMS></ERROR>";
  ENError error = ENError::CreateFromServerResult(text);
  // Message() keeps the complete server text, while Msg() holds the part meant for reading.
  EXPECT_EQ(error.Message(), text);
  EXPECT_EQ(error.Msg(), "Сообщение");
  EXPECT_EQ(error.AlterMsg(), "Подробно");
  EXPECT_EQ(error.Params(), "x=1");
  EXPECT_EQ(error.Code(), 77);
  EXPECT_TRUE(error.Ignorable());
  EXPECT_EQ(error.ResponseData(), text);
  ASSERT_NE(error.IgnoreParams(), nullptr);
  ASSERT_EQ(error.IgnoreParams()->size(), 1u);
  EXPECT_EQ((*error.IgnoreParams())[0].Code, "77");
  EXPECT_EQ((*error.IgnoreParams())[0].Param, "p");
}

// Any text is accepted here, with no prefix needed. The code comes from the document or the ORV-
// form; 0, unreadable codes and other texts all end as -1.
TEST(ENErrorServerTest, CreateFromServerResultCodeTable) {
  struct Case {
    std::string text;
    int32_t code;
  };
  const Case cases[] = {
      {"<ERROR code=\"5\"/>", 5},
      {"<ERROR/>", -1},
      {"<ERROR code=\"0\"/>", -1},
      {"<ERROR code=\"abc\"/>", -1},
      {"ORV-1234 текст", 1234},
      {"ORV-12 текст", 12},
      {"ORV-ab12", -1},
      {"сбой", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ENError::CreateFromServerResult(c.text).Code(), c.code) << c.text;
  }
}

TEST(ENErrorServerTest, CreateFromServerResultFallsBackToThePlainMessage) {
  // The <EXINFO> mark splits the text: what stands before it goes to Msg and what follows goes to
  // Params, while Message keeps both with the mark.
  const std::string text = "ORV-0042 нет доступа<EXINFO>p1";
  ENError error = ENError::CreateFromServerResult(text);
  // A space before the CR in this form.
  EXPECT_EQ(error.Message(), kServerError + " \r" + text);
  EXPECT_EQ(error.Msg(), kServerError + " \rORV-0042 нет доступа");
  EXPECT_EQ(error.Params(), "p1");
  EXPECT_EQ(error.Code(), 42);
  EXPECT_FALSE(error.Ignorable());
  EXPECT_EQ(error.ResponseData(), text);
  // The list object exists but is empty, so callers can read its size without a null check after
  // CreateFromServerResult has fallen back to plain text.
  ASSERT_NE(error.IgnoreParams(), nullptr);
  EXPECT_TRUE(error.IgnoreParams()->empty());
}

TEST(ENErrorServerTest, AssignIgnoreParamsNeedsAList) {
  XmlNode task = NewXMLRoot("T");
  // An error built directly has no list, and the task stays as it was: its code 3 is not written.
  ENError("plain", 3).AssignIgnoreParams(task, false);
  EXPECT_EQ(task.Xml(), "<T/>");

  // Here the list exists but is empty, and that is enough for the own code 9 to be written. Having
  // no list and having an empty one are different states.
  ENError empty = ENError::CreateFromServerResult("<ERROR code=\"9\"><IGNORE_PARAMS/></ERROR>");
  empty.AssignIgnoreParams(task, false);
  EXPECT_EQ(IgnoreElements(task), std::vector<std::string>{"9"});

  XmlNode second = NewXMLRoot("T");
  ENError added("x", 4);
  // Adding the first entry to an error without a list gives it one. The own code 4 is not written
  // separately; it shows up because it was added as an entry.
  added.AddIgnoreParam("4", "A");
  added.AddIgnoreParam("5", "");
  added.AssignIgnoreParams(second, false);
  EXPECT_EQ(IgnoreElements(second), (std::vector<std::string>{"4/A", "5/"}));
  XmlNode third = NewXMLRoot("T");
  added.AssignIgnoreParams(third, true);
  EXPECT_EQ(IgnoreElements(third), (std::vector<std::string>{"4", "5"}));
}

// ---- INServerError as an exception ----

TEST(NServerErrorTest, CreateExceptionCarriesTheContent) {
  INServerErrorPtr error = Parse(
      "error:<ERROR code=\"12\"><MESSAGE><![CDATA[m]]></MESSAGE><ALTERMSG><![CDATA[i]]>"
      "</ALTERMSG><PARAMS><![CDATA[p]]></PARAMS><IGNORE_PARAMS><IGNORE_PARAMS CODE=\"12\" "
      "PARAM=\"a\"/><IGNORE_PARAMS CODE=\"13\"/></IGNORE_PARAMS></ERROR>");
  ENError e = error->CreateException();
  // The exception's Message is the source document, without the "error:" prefix; the readable text
  // is in Msg.
  EXPECT_EQ(e.Message(), error->GetSourceData());
  EXPECT_EQ(e.Msg(), "m");
  EXPECT_EQ(e.Info(), "i");
  EXPECT_EQ(e.Params(), "p");
  EXPECT_EQ(e.Code(), 12);
  ASSERT_NE(e.IgnoreParams(), nullptr);
  // The ignore list goes along with the exception, so whoever catches it can still write the cases
  // into a task.
  ASSERT_EQ(e.IgnoreParams()->size(), 2u);
  EXPECT_EQ((*e.IgnoreParams())[0].Param, "a");
  EXPECT_EQ((*e.IgnoreParams())[1].Code, "13");

  try {
    error->RaiseException();
  } catch (const ENError& raised) {
    EXPECT_EQ(raised.Msg(), "m");
  }
}

// Handled means that the user has already been told. The call still throws, so the operation stops
// either way, but EAbort replaces the error that would be shown a second time.
TEST(NServerErrorTest, RaiseOrAbortAbortsSilentlyOnceHandled) {
  INServerErrorPtr error = Parse("ORV-0001 x");
  EXPECT_THROW(error->RaiseOrAbort(), ENError);
  error->SetHandled(true);
  EXPECT_TRUE(error->GetHandled());
  EXPECT_THROW(error->RaiseOrAbort(), EAbort);
}

TEST(NServerErrorTest, RaiseObjectOrAbort) {
  INServerErrorPtr error = Parse("ORV-0001 x");
  std::exception_ptr none;
  // With no exception object to raise, an unhandled error returns normally, so the caller goes on
  // after this call.
  EXPECT_NO_THROW(error->RaiseObjectOrAbort(none));

  std::exception_ptr object = std::make_exception_ptr(std::runtime_error("own"));
  try {
    error->RaiseObjectOrAbort(object);
    FAIL() << "must raise";
  } catch (const std::runtime_error& raised) {
    EXPECT_STREQ(raised.what(), "own");
  }
  // The pointer is emptied before the throw: the exception has been handed over, and the caller
  // cannot raise it twice.
  EXPECT_EQ(object, nullptr);

  error->SetHandled(true);
  object = std::make_exception_ptr(std::runtime_error("own"));
  // For a handled error the object is dropped and EAbort is thrown in its place. The pointer is
  // emptied in this branch too.
  EXPECT_THROW(error->RaiseObjectOrAbort(object), EAbort);
  EXPECT_EQ(object, nullptr);
}

TEST(NServerErrorTest, HandleWithoutHandlersRaisesUnlessRaisingIsOff) {
  // The handlers are kept in static storage shared by all tests, so one left over from elsewhere
  // could take the error and change the outcome.
  TNServerErrorHandlers::Clear();
  INServerErrorPtr error =
      Parse("error:<ERROR code=\"3\"><MESSAGE><![CDATA[m]]></MESSAGE></ERROR>");
  // Starts as true to show that Handle resets the flag itself when no handler asks for a redo.
  bool redo = true;
  EXPECT_NO_THROW(error->Handle(nullptr, redo, false));
  EXPECT_FALSE(redo);
  EXPECT_THROW(error->Handle(nullptr, redo, true), ENError);
}

// ---- CheckJobResult ----

class CheckJobResultTest : public JobsFixture {
 protected:
  // Sets the result text by hand, which puts the job in the state it has after a run without
  // needing a server answer.
  std::shared_ptr<TNServerJob> Job(const std::string& task, const std::string& result) {
    auto job = TNServerJob::Create(session.get(), LoadXMLRoot(task), kJobFlagStartOnCaller);
    job->SetResultData(result);
    return job;
  }
};

TEST_F(CheckJobResultTest, ErrorTextIsTakenOutOfTheResult) {
  auto job = Job("<TASK><A/></TASK>", "ORV-0005 нет");
  INServerErrorPtr error;
  EXPECT_TRUE(CheckJobResult(job, error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetCode(), 5);
  // The error text has moved into the error object, and the job's result is emptied so that it
  // cannot be read as data as well.
  EXPECT_EQ(job->GetResultData(), "");
  // The task document is not touched for an error text.
  EXPECT_EQ(ChildNames(job->GetTaskDoc()), std::vector<std::string>{"A"});
}

TEST_F(CheckJobResultTest, PlainResultOfAnOtherTaskIsNoError) {
  // The answer looks like a failed item, but the task is not named TASK, so its attributes are not
  // examined.
  auto job = Job("<CLIENTUPDATE/>", "<RESULT completed=\"false\"><errStr/></RESULT>");
  INServerErrorPtr error;
  EXPECT_FALSE(CheckJobResult(job, error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(job->GetResultData(), "<RESULT completed=\"false\"><errStr/></RESULT>");
  // Only the exact name TASK holds items.
  auto lower = Job("<task><A/></task>", "<task><A completed=\"true\"/></task>");
  EXPECT_FALSE(CheckJobResult(lower, error));
  EXPECT_EQ(ChildNames(lower->GetTaskDoc()), std::vector<std::string>{"A"});
}

TEST_F(CheckJobResultTest, CompletedItemsAreRemovedAndTheFailedItemGivesTheError) {
  // Inside errStr, "]]]]><![CDATA[>" splits the inner end mark over two CDATA sections. Joined
  // again they give a complete ERROR document with its own CDATA message, "B failed".
  auto job = Job("<TASK><A/><B/><C/></TASK>",
                 "<TASK><A completed=\"true\"/><B completed=\"false\"><errStr><![CDATA["
                 "<ERROR code=\"17\"><MESSAGE><![CDATA[B failed]]]]><![CDATA[></MESSAGE>"
                 "</ERROR>]]></errStr></B><C completed=\"true\"/></TASK>");
  INServerErrorPtr error;
  EXPECT_TRUE(CheckJobResult(job, error));
  ASSERT_NE(error, nullptr);
  // The text in errStr has no prefix; the error is still reported with the "error:" type.
  EXPECT_EQ(error->GetSourceType(), "error:");
  EXPECT_EQ(error->GetCode(), 17);
  EXPECT_EQ(error->GetMessage(), "B failed");
  // The walk stops at the failed item B. C therefore stays in the task although its answer says
  // completed="true", and would be sent again.
  EXPECT_EQ(ChildNames(job->GetTaskDoc()), (std::vector<std::string>{"B", "C"}));
  // The result text is the result document again, for the caller to read.
  XmlNode result = LoadXMLRoot(job->GetResultData());
  EXPECT_EQ(result.Name(), "TASK");
  EXPECT_EQ(ChildNames(result), (std::vector<std::string>{"A", "B", "C"}));
}

// A failed item ends the walk even when it brings no errStr. No error is reported, and B stays in
// the task despite its completed answer.
TEST_F(CheckJobResultTest, FailedItemWithoutErrStrEndsTheWalkWithoutAnError) {
  auto job = Job("<TASK><A/><B/></TASK>",
                 "<?xml version=\"1.0\"?><TASK><A completed=\"false\"/><B completed=\"true\"/>"
                 "</TASK>");
  INServerErrorPtr error;
  EXPECT_FALSE(CheckJobResult(job, error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(ChildNames(job->GetTaskDoc()), (std::vector<std::string>{"A", "B"}));
  // The result is written back from the parsed document, so the XML declaration it came with is
  // gone.
  EXPECT_EQ(job->GetResultData(), "<TASK><A completed=\"false\"/><B completed=\"true\"/></TASK>");
}

TEST_F(CheckJobResultTest, WalkSkipsIgnoreElementsAndOtherNodesOnBothSides) {
  // Text, comments and ignore_exception elements are passed over on both sides before pairing, so
  // the first answer for A meets the task's A although other nodes stand before it. They are
  // skipped, not removed: ignore_exception is still in the task afterwards.
  auto job = Job("<TASK><!-- c --><A/><ignore_exception id=\"1\"/>text<B/><C/><D/></TASK>",
                 "<TASK>x<ignore_exception/><A completed=\"true\"/><B/><!-- c -->"
                 "<C completed=\"yes\"/><D completed=\"true\"/><E completed=\"true\"/></TASK>");
  INServerErrorPtr error;
  EXPECT_FALSE(CheckJobResult(job, error));
  // A and D done; B (no attribute) and C (another value) stay; E answers
  // nothing once the task side has ended.
  EXPECT_EQ(ChildNames(job->GetTaskDoc()),
            (std::vector<std::string>{"ignore_exception", "B", "C"}));
}

TEST_F(CheckJobResultTest, RemovedItemKeepsTheTaskSideInPlace) {
  // After A is done the task side stands at B, which the second answer
  // (completed="true") removes too; the third answer fails at C.
  auto job = Job("<TASK><A/><B/><C/></TASK>",
                 "<TASK><R completed=\"true\"/><R completed=\"true\"/>"
                 "<R completed=\"false\"><errStr><![CDATA[<E code=\"2\"/>]]></errStr></R></TASK>");
  INServerErrorPtr error;
  EXPECT_TRUE(CheckJobResult(job, error));
  EXPECT_EQ(error->GetCode(), 2);
  // Items are paired by position, not by name: all three answers are called R, yet the first two
  // remove A and B.
  EXPECT_EQ(ChildNames(job->GetTaskDoc()), std::vector<std::string>{"C"});
}

// An empty result has no error prefix, so it goes on to be read as the answers to a TASK. The
// parse then throws, which keeps a missing answer from passing as success.
TEST_F(CheckJobResultTest, TaskResultThatIsNoXmlFails) {
  auto job = Job("<TASK><A/></TASK>", "");
  INServerErrorPtr error;
  EXPECT_THROW(CheckJobResult(job, error), Exception);
}

// ---- ExceptionToResultText ----

class ComponentError : public Exception, public IComponentResultCode {
 public:
  // Joins an ordinary exception with a result code offered through a separate interface, so the
  // conversion has to look for that interface on the object it is given.
  ComponentError(std::string message, int32_t code) : Exception(std::move(message)), FCode(code) {}
  int32_t ResultCode() const override { return FCode; }

 private:
  int32_t FCode;
};

TEST(ExceptionToResultTextTest, TextForms) {
  struct Case {
    std::string name;
    // Holding exception_ptr keeps the real type of each error. Storing them by value as a common
    // base would slice off the codes.
    std::exception_ptr error;
    std::string text;
  };
  const Case cases[] = {
      {"ENError", std::make_exception_ptr(ENError("x", 7)),
       "exception:<ERROR code=\"7\"><MESSAGE><![CDATA[x]]></MESSAGE></ERROR>"},
      {"lost connection", std::make_exception_ptr(ENError("нет связи", E_ABORT)),
       "exception:<ERROR code=\"-2147467260\"><MESSAGE><![CDATA[нет связи]]></MESSAGE></ERROR>"},
      {"Exception", std::make_exception_ptr(Exception("plain")),
       "exception:<ERROR><MESSAGE><![CDATA[plain]]></MESSAGE></ERROR>"},
      {"std", std::make_exception_ptr(std::runtime_error("std")),
       "exception:<ERROR><MESSAGE><![CDATA[std]]></MESSAGE></ERROR>"},
      {"component", std::make_exception_ptr(ComponentError("com", -2147467259)),
       "exception:<ERROR code=\"-2147467259\"><MESSAGE><![CDATA[com]]></MESSAGE></ERROR>"},
      {"server message", std::make_exception_ptr(ENError("ORV-0010 занято", -1)),
       "ORV-0010 занято"},
  };
  // Errors with a code get a code attribute; Exception and std::runtime_error have none and the
  // attribute is left out. A message already in the ORV- form is passed on unchanged, without
  // prefix or XML.
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(ExceptionToResultText(e), c.text) << c.name;
    }
  }
}

TEST(ExceptionToResultTextTest, TextReadsBackAsTheSameError) {
  // The message contains the CDATA end mark, which would close the section early if written as it
  // is. Reading back the identical text proves that the writer splits it and the reader joins the
  // parts.
  const std::string message = "Ошибка ]]> с концом CDATA & <знаками>";
  INServerErrorPtr error = Parse(ExceptionToResultText(ENError(message, 31)));
  EXPECT_EQ(error->GetSourceType(), "exception:");
  EXPECT_EQ(error->GetMessage(), message);
  EXPECT_EQ(error->GetCode(), 31);
}

}  // namespace
