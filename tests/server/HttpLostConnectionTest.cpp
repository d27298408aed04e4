// The HTTP transport against the application server on loopback when the
// server closes the connection without answering.

#include <gtest/gtest.h>

#include <string>

#include "common/IniFile.h"
#include "jobs/NError.h"
#include "server/NServerConn.Http.h"
#include "tests/server/TestSupport.h"
#include "tests/support/AppServerProcess.h"

namespace {

constexpr char kNoConnection[] = "Нет соединения с сервером приложений.";
constexpr char kTask[] = "<CLIENTUPDATE action=\"get_resource_description\"/>";

struct DropCase {
  std::string lib;
  // How many job_process requests the server sees for one call that is
  // dropped: libcurl sends a request once more on a new connection when a
  // kept-alive one closes without answering, which only the reusing back end
  // keeps connections for.
  int requestsPerDroppedCall;
};

class HttpLostConnectionTest : public ::testing::TestWithParam<DropCase> {
 protected:
  test_support::ScratchFolder FFolder;
  NoEnvironmentProxy FNoProxy;
};

TEST_P(HttpLostConnectionTest, ServerClosingWithoutAnAnswerIsALostConnection) {
  AppServerProcess appServer({"--fault-drop", "job_process:4"});
  ASSERT_GT(appServer.Port(), 0) << "appserver did not come up";
  const IniFile settings =
      IniFile::FromText(appServer.SettingsText() + "HttpLib=" + GetParam().lib + "\r\n");
  TfxHTTPConnection connection(&settings);

  const int droppedCalls = 4 / GetParam().requestsPerDroppedCall;
  for (int call = 0; call < droppedCalls; ++call) {
    // A request of another method goes through and leaves a kept-alive
    // connection behind for the reusing back end.
    EXPECT_NO_THROW(connection.GetJobStatus(1));
    const bool binary = call % 2 == 0;  // both request forms meet the drop
    SCOPED_TRACE(binary ? "binary request" : "form request");
    try {
      connection.ProcessJob(kTask, binary);
      ADD_FAILURE() << "a dropped request was answered";
    } catch (const ENError& error) {
      EXPECT_EQ(error.Message().rfind(std::string(kNoConnection) + "\r\r", 0), 0u)
          << error.Message();
      EXPECT_EQ(error.Code(), E_ABORT);
      EXPECT_TRUE(error.IsServerConnectionInvalid());
    }
  }
  // The drops are used up; the server answers again over the same transport.
  const std::string reply = connection.ProcessJob(kTask, true);
  EXPECT_FALSE(reply.empty());
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, HttpLostConnectionTest,
                         ::testing::Values(DropCase{"INDY", 2}, DropCase{"WINHTTP", 1}),
                         [](const ::testing::TestParamInfo<DropCase>& info) {
                           return info.param.lib;
                         });

}  // namespace
