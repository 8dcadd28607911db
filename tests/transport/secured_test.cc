// Secured endpoints on loopback: a private certificate authority, extra
// headers, basic authentication, proxies turned off, and credentials that
// never show in a message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "brimlet/process/execution_context.h"
#include "loopback_model.h"
#include "recording_server.h"
#include "thrown.h"

namespace {

using namespace brimlet;
using testing_support::messageOf;
using testing_support::preparedLoopbackModel;
using testing_support::RecordingServer;
using testing_support::telegraf;

const process::ExecutionContext run(data::TimePoint(data::Ticks(10'000'000)));

// A certificate for 127.0.0.1 that is its own authority, made once.
class PrivateAuthority : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::filesystem::temp_directory_path() / ("brimlet-ca-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key() + "' -out '" + certificate() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
  static std::string certificate() { return (folder / "server.pem").string(); }
  static std::string key() { return (folder / "server.key").string(); }
  static std::filesystem::path folder;
};
std::filesystem::path PrivateAuthority::folder;

TEST_F(PrivateAuthority, CaFileTrustsItWhereTheDefaultStoreDoesNot) {
  RecordingServer secure(certificate(), key());
  std::string client = telegraf(secure.url());
  EXPECT_EQ(messageOf([&] { preparedLoopbackModel(client)->request("db/fast").send(run); }),
            "could not send InfluxDB write request to " + secure.url() +
                ": SSL peer certificate or SSH remote key was not OK (SSL certificate problem: self-signed "
                "certificate)");
  auto model = preparedLoopbackModel(client + R"(, "caFile": ")" + certificate() + R"(")");
  model->request("db/fast").send(run);
  ASSERT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(secure.requests()[0].body, "m0 v=7i 1000000000\n");
}

TEST(Secured, HeadersAndBasicAuthenticationReachTheServer) {
  RecordingServer server;
  auto model = preparedLoopbackModel(telegraf(server.url()) + R"(,
      "username": "plant", "password": "s3cret pass", "headers": {"X-Plant": "north", "X-Line": "4 \t b"})");
  model->request("db/fast").send(run);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.header("Authorization"), "Basic cGxhbnQ6czNjcmV0IHBhc3M=");  // plant:s3cret pass
  EXPECT_EQ(request.header("X-Plant"), "north");
  EXPECT_EQ(request.header("X-Line"), "4 \t b");
  EXPECT_EQ(request.header("Content-Encoding"), "gzip");
}

TEST(Secured, AnEmptyProxyIgnoresTheEnvironmentsProxy) {
  RecordingServer server;
  std::string client = telegraf(server.url());
  std::string deadProxy = "http://127.0.0.1:" + std::to_string(testing_support::refusedPort());
  ::setenv("http_proxy", deadProxy.c_str(), 1);
  ::setenv("no_proxy", "", 1);
  std::string throughTheEnvironment = messageOf([&] { preparedLoopbackModel(client)->request("db/fast").send(run); });
  std::string withoutProxy =
      messageOf([&] { preparedLoopbackModel(client + R"(, "proxy": "")")->request("db/fast").send(run); });
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  EXPECT_NE(throughTheEnvironment, "(no error)") << "the environment's proxy was not used";
  EXPECT_EQ(withoutProxy, "(no error)");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Secured, AUrlsPasswordNeverShowsInAMessage) {
  std::string port = std::to_string(testing_support::refusedPort());
  auto model =
      preparedLoopbackModel(R"("URL": "http://admin:p4ss@127.0.0.1:)" + port + R"(/db", "target": "Telegraf")");
  std::string failure = messageOf([&] { model->request("db/fast").send(run); });
  EXPECT_EQ(testing_support::withoutDetail(failure),
            "could not send InfluxDB write request to http://admin:***@127.0.0.1:" + port +
                "/db: Couldn't connect to server");
  EXPECT_EQ(failure.find("p4ss"), std::string::npos) << failure;
}

}  // namespace
