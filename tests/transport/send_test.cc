// Runs of the task "send" against a real HTTP server on loopback: what the
// server receives, how batches are cut, and every failure's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brimlet/process/execution_context.h"
#include "line_protocol/computer_name.h"
#include "loopback_model.h"
#include "named_rows.h"
#include "recording_server.h"
#include "static_plugin.h"
#include "thrown.h"
#include "write_request_probe.h"

namespace {

using testing_support::PrintTo;

using namespace brimlet;
using namespace brimlet::plugins::influxDbClient;
using testing_support::influx;
using testing_support::RecordingServer;
using testing_support::StaticModel;
using testing_support::telegraf;

process::ExecutionContext runAt(std::int64_t ticks) {
  return process::ExecutionContext(data::TimePoint(data::Ticks(ticks)));
}

int lineCount(const std::string& body) { return static_cast<int>(std::count(body.begin(), body.end(), '\n')); }

std::string failureOf(WriteRequest& request, std::int64_t ticks = 1) {
  return testing_support::messageOf([&] { request.send(runAt(ticks)); });
}

class SendTest : public testing::Test {
 protected:
  std::unique_ptr<StaticModel> prepared(const std::string& clientJson, int records,
                                        const std::string& batchSize = "{}") {
    return testing_support::preparedLoopbackModel(clientJson, records, R"("batchSize": )" + batchSize + ",");
  }
  RecordingServer server;
};

TEST_F(SendTest, InfluxDbPostGoesToTheWriteAddressWithTokenAndGzip) {
  auto model = prepared(influx(server.url()), 2);
  model->request("db/fast").send(runAt(17000000001234567));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/v2/write?bucket=plant&org=lab");
  EXPECT_EQ(request.header("Authorization"), "Token s3cret");
  EXPECT_EQ(request.header("Content-Type"), "data-binary");
  EXPECT_EQ(request.header("Content-Encoding"), "gzip");
  EXPECT_EQ(request.header("User-Agent"), "(absent)");
  EXPECT_EQ(request.body, "m0 v=7i 1700000000123456700\nm1 v=7i 1700000000123456700\n");
}

TEST_F(SendTest, TelegrafPostSendsNoToken) {
  auto model = prepared(telegraf(server.url()), 1);
  model->request("db/fast").send(runAt(1));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/telegraf");
  EXPECT_EQ(requests[0].header("Authorization"), "(absent)");
  EXPECT_EQ(requests[0].header("Content-Encoding"), "gzip");
  EXPECT_EQ(requests[0].body, "m0 v=7i 100\n");
}

TEST_F(SendTest, UrlIsJoinedAsConfigured) {
  auto model = prepared(influx(server.url() + "/"), 1);
  model->request("db/fast").send(runAt(1));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "//api/v2/write?bucket=plant&org=lab");
}

TEST_F(SendTest, BucketAndOrganizationArePercentEncoded) {
  struct {
    const char* bucket;
    const char* organization;
    const char* query;
  } const rows[] = {
      {"b k", "o&rg", "?bucket=b%20k&org=o%26rg"},
      {"a+b", "x=y#z", "?bucket=a%2Bb&org=x%3Dy%23z"},
      {"dépôt", "a/b?c", "?bucket=d%C3%A9p%C3%B4t&org=a%2Fb%3Fc"},
      // Values written pre-encoded keep working; a lone "%" is encoded.
      {"50%25", "100%", "?bucket=50%25&org=100%25"},
      {"A-Z_a.z~09", "%zz%4", "?bucket=A-Z_a.z~09&org=%25zz%254"},
  };
  for (const auto& row : rows) {
    auto model = prepared(R"("URL": ")" + server.url() + R"(", "target": "InfluxDB", "token": "t", "bucket": ")" +
                              row.bucket + R"(", "organization": ")" + row.organization + "\"",
                          1);
    model->request("db/fast").send(runAt(1));
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().target, std::string("/api/v2/write") + row.query) << row.bucket;
  }
  EXPECT_EQ(server.requests().size(), std::size(rows));
}

struct BatchCase {
  const char* name;
  int requests;
  int loops;
  int records;
  int runs;
  std::vector<int> posts;  // lines in each post, in order
};

class Batching : public SendTest, public testing::WithParamInterface<BatchCase> {};

TEST_P(Batching, PostsWhenALimitIsReached) {
  const auto& row = GetParam();
  auto model =
      prepared(telegraf(server.url()), row.records,
               R"({"requests": )" + std::to_string(row.requests) + R"(, "loops": )" + std::to_string(row.loops) + "}");
  for (int run = 1; run <= row.runs; ++run) model->request("db/fast").send(runAt(run));
  std::vector<int> posts;
  for (const auto& request : server.requests()) posts.push_back(lineCount(request.body));
  EXPECT_EQ(posts, row.posts);
}

INSTANTIATE_TEST_SUITE_P(Table, Batching,
                         testing::Values(BatchCase{"EveryRun", 5000, 1, 3, 2, {3, 3}},
                                         BatchCase{"RequestsCutWithinARun", 3, 1, 7, 1, {3, 3, 1}},
                                         BatchCase{"LoopsGatherRuns", 5000, 3, 2, 3, {6}},
                                         BatchCase{"LoopsNotYetReached", 5000, 3, 2, 2, {}},
                                         BatchCase{"FullBatchesLeaveNoRunToCount", 4, 2, 4, 2, {4, 4}},
                                         BatchCase{"RequestsRestartTheRunCount", 5, 10, 3, 2, {5}},
                                         BatchCase{"OnePostPerRecord", 1, 1, 3, 1, {1, 1, 1}}),
                         [](const auto& instance) { return instance.param.name; });

TEST_F(SendTest, GatheredRunsKeepTheirOwnTimestamps) {
  auto model = prepared(telegraf(server.url()), 1, R"({"loops": 3})");
  for (int run = 1; run <= 3; ++run) model->request("db/fast").send(runAt(run));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "m0 v=7i 100\nm0 v=7i 200\nm0 v=7i 300\n");
}

TEST_F(SendTest, FailedPostLosesItsBatchAndTheNextPostHoldsOnlyNewerLines) {
  auto model = prepared(telegraf(server.url()), 1, R"({"loops": 2})");
  auto& request = model->request("db/fast");
  server.answer(500, "overloaded");
  request.send(runAt(1));
  EXPECT_EQ(failureOf(request, 2), "InfluxDB server " + server.url() + " returned HTTP response code 500: overloaded");
  server.answer(204);
  request.send(runAt(3));
  request.send(runAt(4));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, "m0 v=7i 300\nm0 v=7i 400\n");
}

TEST_F(SendTest, SecondPrepareKeepsPendingLinesAndTheirCount) {
  auto model = prepared(telegraf(server.url()), 2, R"({"loops": 2})");
  auto& request = model->request("db/fast");
  request.send(runAt(1));
  request.prepare();
  request.send(runAt(2));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "m0 v=7i 100\nm1 v=7i 100\nm0 v=7i 200\nm1 v=7i 200\n");
}

TEST_F(SendTest, DestructionWithPendingLinesPostsNothing) {
  {
    auto model = prepared(telegraf(server.url()), 2, R"({"loops": 5})");
    model->request("db/fast").send(runAt(1));
    model->request("db/fast").send(runAt(2));
    EXPECT_FALSE(WriteRequestProbe::payload(model->request("db/fast")).empty());
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SendTest, OneConnectionServesManyPosts) {
  auto model = prepared(telegraf(server.url()), 1);
  for (int run = 1; run <= 5; ++run) model->request("db/fast").send(runAt(run));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& request : requests) EXPECT_EQ(request.remotePort, requests[0].remotePort);
}

struct StatusCase {
  const char* name;
  int status;
  std::string body;
  std::string suffix;  // after "returned HTTP response code ", or "(no error)"
};

class Statuses : public SendTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(Statuses, OutsideTwoHundredsFailWithTheFirstLineOfTheAnswer) {
  const auto& row = GetParam();
  server.answer(row.status, row.body);
  auto model = prepared(influx(server.url()), 1);
  std::string failure = failureOf(model->request("db/fast"));
  if (row.suffix == "(no error)") {
    EXPECT_EQ(failure, "(no error)");
  } else {
    EXPECT_EQ(failure, "InfluxDB server " + server.url() + " returned HTTP response code " + row.suffix);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Statuses,
    testing::Values(StatusCase{"Ok", 200, "fine", "(no error)"}, StatusCase{"NoContent", 204, "", "(no error)"},
                    StatusCase{"LastSuccess", 299, "", "(no error)"}, StatusCase{"RedirectNotFollowed", 300, "", "300"},
                    StatusCase{"OneLine", 400, std::string(60, 'x'), "400: " + std::string(60, 'x')},
                    StatusCase{"TwoCrLfLines", 404, "database not found\r\nretry\r\n", "404: database not found..."},
                    StatusCase{"Exactly120", 500, std::string(120, 'e'), "500: " + std::string(120, 'e')},
                    StatusCase{"Exactly121", 500, std::string(121, 'e'), "500: " + std::string(117, 'e') + "..."},
                    StatusCase{"OnlyLineFeeds", 503, "\n\n", "503"},
                    StatusCase{"Unauthorized", 401, R"({"code":"unauthorized","message":"unauthorized access"})",
                               R"(401: {"code":"unauthorized","message":"unauthorized access"})"}),
    [](const auto& instance) { return instance.param.name; });

// An endpoint misbehaves on one run: the run fails with its exact message,
// within the time limit, and the next run that can post posts exactly its own
// lines.
struct FaultCase {
  const char* name;
  std::function<void(RecordingServer&)> misbehave;
  std::string message;  // "{url}" stands for the server's URL
};

class Faults : public SendTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, FailTheRunAndTheNextPostHoldsOnlyNewerLines) {
  const auto& row = GetParam();
  auto model = prepared(telegraf(server.url()), 1);
  auto& request = model->request("db/fast");
  request.send(runAt(1));
  row.misbehave(server);
  std::string expected = row.message;
  expected.replace(expected.find("{url}"), 5, server.url());
  EXPECT_EQ(testing_support::withoutDetail(failureOf(request, 2)), expected);
  server.answer(204);
  request.send(runAt(3));
  auto requests = server.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests.back().body, "m0 v=7i 300\n");
}

void trickle(RecordingServer& server) {
  // One byte every 200 ms for 10 s: the 5-second limit ends the transfer.
  server.answerWith([](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.set_content_provider(50, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return sink.write("x", 1);
    });
  });
}

INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    testing::Values(
        FaultCase{"Redirect",
                  [](RecordingServer& s) {
                    s.answerWith([](const httplib::Request&, httplib::Response& response) {
                      response.set_redirect("/elsewhere", 301);
                    });
                  },
                  "InfluxDB server {url} returned HTTP response code 301"},
        FaultCase{"PayloadTooLarge", [](RecordingServer& s) { s.answer(413, "request entity too large\n"); },
                  "InfluxDB server {url} returned HTTP response code 413: request entity too large"},
        FaultCase{"TooManyRequests", [](RecordingServer& s) { s.answer(429, "slow down\r\nretry later"); },
                  "InfluxDB server {url} returned HTTP response code 429: slow down..."},
        FaultCase{"Unavailable", [](RecordingServer& s) { s.answer(503); },
                  "InfluxDB server {url} returned HTTP response code 503"},
        FaultCase{"AnswersTooSlowly", trickle, "could not send InfluxDB write request to {url}: Timeout was reached"}),
    [](const auto& instance) { return instance.param.name; });

long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

TEST_F(SendTest, HugeAnswerDoesNotGrowTheProcess) {
  constexpr std::size_t answerSize = 100 * 1024 * 1024;
  server.answerWith([](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content_provider(answerSize, "text/plain",
                                  [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    static const std::string chunk(65536, 'z');
                                    sink.write(chunk.data(), std::min(length, chunk.size()));
                                    return offset < answerSize;
                                  });
  });
  auto model = prepared(telegraf(server.url()), 1);
  long before = residentKilobytes();
  std::string failure = failureOf(model->request("db/fast"));
  long grown = residentKilobytes() - before;
  EXPECT_EQ(failure,
            "InfluxDB server " + server.url() + " returned HTTP response code 500: " + std::string(117, 'z') + "...");
  EXPECT_LT(grown, 16 * 1024) << "kB";
}

TEST(SendFailures, RefusedConnectionIsATransportFailure) {
  std::string url = "http://127.0.0.1:" + std::to_string(testing_support::refusedPort());
  auto model = testing_support::preparedLoopbackModel(telegraf(url));
  std::string failure = failureOf(model->request("db/fast"));
  EXPECT_EQ(testing_support::withoutDetail(failure),
            "could not send InfluxDB write request to " + url + ": Couldn't connect to server");
  // libcurl's error buffer says more, in parentheses.
  EXPECT_NE(failure.find(": Couldn't connect to server (Failed to connect to 127.0.0.1 port "), std::string::npos)
      << failure;
  EXPECT_EQ(failure.back(), ')') << failure;
}

TEST(SendFailures, SilentEndpointTimesOutAfterFiveSeconds) {
  testing_support::SilentListener listener;
  std::string url = "http://127.0.0.1:" + std::to_string(listener.port());
  auto model = testing_support::preparedLoopbackModel(telegraf(url));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(testing_support::withoutDetail(failureOf(model->request("db/fast"))),
            "could not send InfluxDB write request to " + url + ": Timeout was reached");
  // Reported, not asserted: the limit is libcurl's.
  RecordProperty("seconds",
                 std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()));
}

TEST(SendFailures, ASilentEndpointTimesOutAfterTheClientsTimeout) {
  testing_support::SilentListener listener;
  std::string url = "http://127.0.0.1:" + std::to_string(listener.port());
  std::string model = telegraf(url);
  model.replace(model.find(R"("target": "Telegraf")"), 0, R"("timeout": 0.3, )");
  auto prepared = testing_support::preparedLoopbackModel(model);
  std::string failure = failureOf(prepared->request("db/fast"));
  EXPECT_EQ(testing_support::withoutDetail(failure),
            "could not send InfluxDB write request to " + url + ": Timeout was reached");
  EXPECT_NE(failure.find("Operation timed out after 3"), std::string::npos) << failure;  // 300 and some ms
}

TEST(SendFailures, ResetInTheMiddleOfTheAnswerIsATransportFailure) {
  testing_support::ResettingListener listener;
  std::string url = "http://127.0.0.1:" + std::to_string(listener.port());
  auto model = testing_support::preparedLoopbackModel(telegraf(url));
  EXPECT_EQ(testing_support::withoutDetail(failureOf(model->request("db/fast"))),
            "could not send InfluxDB write request to " + url + ": Failure when receiving data from the peer");
}

TEST(SendFailures, SelfSignedCertificateIsATransportFailure) {
  auto folder = std::filesystem::temp_directory_path() / ("brimlet-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::string certificate = (folder / "cert.pem").string();
  std::string key = (folder / "key.pem").string();
  std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
                        " -out " + certificate + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  {
    RecordingServer secure(certificate, key);
    auto model = testing_support::preparedLoopbackModel(telegraf(secure.url()));
    std::string failure = failureOf(model->request("db/fast"));
    // The reason says what libcurl found, not only that verification failed.
    EXPECT_EQ(failure, "could not send InfluxDB write request to " + secure.url() +
                           ": SSL peer certificate or SSH remote key was not OK (SSL certificate problem: "
                           "self-signed certificate)");
    EXPECT_TRUE(secure.requests().empty());
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
