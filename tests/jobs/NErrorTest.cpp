/*
 * Checks ENError, the exception that carries a server or job error through the program. A raw text
 * goes in, and the tests read back the parts split off at its markers, the code, and a list of
 * ignorable cases that starts out absent. The silent abort is checked to be a separate exception
 * type.
 */
#include <gtest/gtest.h>

#include "jobs/NError.h"

namespace {

struct MarkerCase {
  std::string text;
  // Text before the first marker. An empty value makes the loop expect the whole text from Msg
  // instead, as in the "only info" row.
  std::string msg;
  std::string alterMsg;
  std::string params;
};

TEST(ENErrorTest, MessageIsSplitAtMarkers) {
  const MarkerCase cases[] = {
      {"Ошибка<ALTERMSG>Подробно<EXINFO>p1", "Ошибка", "Подробно", "p1"},
      {"Ошибка<EXINFO>p1", "Ошибка", "", "p1"},
      {"Ошибка<ALTERMSG>Подробно", "Ошибка", "Подробно", ""},
      {"Ошибка", "Ошибка", "", ""},
      {"<ALTERMSG>only info", "", "only info", ""},
  };
  for (const auto& c : cases) {
    ENError error(c.text, -1);
    EXPECT_EQ(error.Message(), c.text);
    EXPECT_EQ(error.AlterMsg(), c.alterMsg) << c.text;
    EXPECT_EQ(error.Params(), c.params) << c.text;
    EXPECT_EQ(error.Code(), -1);
    // Msg falls back to the whole message when the message part is empty.
    EXPECT_EQ(error.Msg(), c.msg.empty() ? c.text : c.msg) << c.text;
  }
}

TEST(ENErrorTest, ConstructorsSetCodeAndFields) {
  ENError full("source", "msg", "info", 7);
  EXPECT_EQ(full.Message(), "source");
  EXPECT_EQ(full.Msg(), "msg");
  EXPECT_EQ(full.Info(), "info");
  EXPECT_EQ(full.Code(), 7);

  // The second argument is a text here, so it becomes Info, while the code takes the default -1.
  ENError withInfo("text", std::string("more"));
  EXPECT_EQ(withInfo.Message(), "text");
  EXPECT_EQ(withInfo.Msg(), "text");
  EXPECT_EQ(withInfo.Info(), "more");
  EXPECT_EQ(withInfo.Code(), -1);
  EXPECT_EQ(withInfo.Params(), "");
  EXPECT_STREQ(withInfo.ClassName(), "ENError");
}

TEST(ENErrorTest, ConnectionLossIsTheAbortCode) {
  EXPECT_TRUE(ENError("lost", E_ABORT).IsServerConnectionInvalid());
  EXPECT_FALSE(ENError("other", -1).IsServerConnectionInvalid());
  // E_ABORT is the signed reading of the bit pattern, -2147467260, which matches the int32_t
  // codes.
  EXPECT_EQ(E_ABORT, static_cast<int32_t>(0x80004004u));
}

TEST(ENErrorTest, IgnoreListIsAbsentUntilFirstCase) {
  ENError error("x", -1);
  EXPECT_EQ(error.IgnoreParams(), nullptr);
  error.AddIgnoreParam("42", "");
  ASSERT_NE(error.IgnoreParams(), nullptr);
  ASSERT_EQ(error.IgnoreParams()->size(), 1u);
  EXPECT_EQ((*error.IgnoreParams())[0].Code, "42");

  ENError copy = error;  // copies do not share later additions
  copy.AddIgnoreParam("43", "p");
  EXPECT_EQ(error.IgnoreParams()->size(), 1u);
  EXPECT_EQ(copy.IgnoreParams()->size(), 2u);
}

TEST(ENErrorTest, SilentAbortIsItsOwnType) {
  try {
    // Handlers are tried in order, so an EAbort derived from ENError would land in the first one
    // and fail.
    throw EAbort();
  } catch (const ENError&) {
    FAIL() << "the silent abort must not be an ENError";
  } catch (const EAbort& abort) {
    EXPECT_STREQ(abort.ClassName(), "EAbort");
  }
}

}  // namespace
