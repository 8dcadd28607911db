// Delivery through outages, against a real HTTP server on loopback: which
// failed posts keep their lines for the next post and which drop them, the
// bounds on what is kept, a server's Retry-After, and the statistics line
// that reports it all with every post.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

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
using testing_support::messageOf;
using testing_support::RecordingServer;
using testing_support::StaticModel;

// The run at whole second `seconds` since 1970.
process::ExecutionContext at(std::int64_t seconds) {
  return process::ExecutionContext(data::TimePoint(data::Ticks(seconds * 10'000'000)));
}

// The lines that `records` records write in the run at `seconds` (1 to 9).
std::string linesAt(int seconds, int records = 1) {
  std::string text;
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, wrongly) about
  // the copy inside `"m" + std::to_string(i)`.
  for (int i = 0; i < records; ++i) {
    text += 'm';
    text += std::to_string(i) + " v=7i " + std::to_string(seconds) + "000000000\n";
  }
  return text;
}

// A Telegraf client at `url` with the write request "db/fast": `records`
// measurements of one element, posting every run, and the request's `extra`
// members.
std::unique_ptr<StaticModel> prepared(const std::string& url, int records, const std::string& extra) {
  return testing_support::preparedLoopbackModel(testing_support::telegraf(url), records, extra);
}

const std::string retainAll = R"("retain": {"bytes": 100000, "seconds": 3600},)";

std::string statusError(const RecordingServer& server, int status) {
  return "InfluxDB server " + server.url() + " returned HTTP response code " + std::to_string(status) + ": no";
}

struct AnswerCase {
  const char* name;
  int status;
  bool keeps;
};

class FailedAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(FailedAnswers, KeepTheirLinesOnlyWhenResendingCanHelp) {
  const auto& row = GetParam();
  RecordingServer server;
  auto model = prepared(server.url(), 2, retainAll);
  auto& request = model->request("db/fast");
  server.answer(row.status, "no");
  // The run fails as it would without "retain", and says what became of its
  // lines.
  EXPECT_EQ(messageOf([&] { request.send(at(1)); }),
            statusError(server, row.status) + (row.keeps ? "; 2 lines kept (1 kB kept in all)" : "; 2 lines dropped"));
  server.answer(204);
  request.send(at(2));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].body, row.keeps ? linesAt(1, 2) + linesAt(2, 2) : linesAt(2, 2));
  EXPECT_TRUE(WriteRequestProbe::retained(request).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, FailedAnswers,
                         testing::Values(AnswerCase{"RequestTimeout", 408, true}, AnswerCase{"TooMany", 429, true},
                                         AnswerCase{"ServerError", 500, true}, AnswerCase{"Unavailable", 503, true},
                                         AnswerCase{"Last5xx", 599, true}, AnswerCase{"BadLine", 400, false},
                                         AnswerCase{"Unauthorized", 401, false}, AnswerCase{"Forbidden", 403, false},
                                         AnswerCase{"NoSuchBucket", 404, false},
                                         AnswerCase{"Unprocessable", 422, false}, AnswerCase{"Redirect", 301, false}),
                         [](const auto& instance) { return instance.param.name; });

TEST(Delivery, LinesKeptThroughAnOutageGoOutOnceTheServerIsBack) {
  int port = testing_support::refusedPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  auto model = prepared(url, 2, retainAll);
  auto& request = model->request("db/fast");
  for (int second : {1, 2})
    EXPECT_EQ(testing_support::withoutDetail(messageOf([&] { request.send(at(second)); })),
              "could not send InfluxDB write request to " + url + ": Couldn't connect to server");
  RecordingServer server(port);
  request.send(at(3));
  request.send(at(4));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Oldest first, in one post, once.
  EXPECT_EQ(requests[0].body, linesAt(1, 2) + linesAt(2, 2) + linesAt(3, 2));
  EXPECT_EQ(requests[1].body, linesAt(4, 2));
}

TEST(Delivery, APostFailingWithinARunKeepsTheRestOfItsLinesWithRetain) {
  // Five records a run, a post every three: the run's first post fails, and
  // its last two records are written all the same, to go with the next post.
  int port = testing_support::refusedPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  auto model = prepared(url, 5, retainAll + R"("batchSize": {"requests": 3},)");
  auto& request = model->request("db/fast");
  EXPECT_EQ(testing_support::withoutDetail(messageOf([&] { request.send(at(1)); })),
            "could not send InfluxDB write request to " + url + ": Couldn't connect to server");
  EXPECT_EQ(WriteRequestProbe::payload(request), linesAt(1, 5).substr(linesAt(1, 3).size())) << "written, pending";
  RecordingServer server(port);
  request.send(at(2));
  std::string landed;
  for (const auto& recorded : server.requests()) landed += recorded.body;
  EXPECT_EQ(landed, linesAt(1, 5) + linesAt(2, 5)) << "every line once, in order";
  model.reset();  // its connection too
  // Without "retain" the run ends at its failed post, as it always did.
  auto plain = prepared(url, 5, R"("batchSize": {"requests": 3},)");
  auto& plainRequest = plain->request("db/fast");
  server.answer(503, "no");
  EXPECT_EQ(messageOf([&] { plainRequest.send(at(3)); }), statusError(server, 503));
  EXPECT_EQ(WriteRequestProbe::payload(plainRequest), "");
}

TEST(Delivery, WithoutRetainAFailedBatchIsDroppedAsEver) {
  RecordingServer server;
  auto model = prepared(server.url(), 1, "");
  auto& request = model->request("db/fast");
  server.answer(503, "no");
  EXPECT_EQ(messageOf([&] { request.send(at(1)); }), statusError(server, 503));
  server.answer(204);
  request.send(at(2));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].body, linesAt(2));
}

// The statistics line that ends a post, with the counts it should carry.
std::string statisticsLine(int seconds, std::uint64_t written, std::uint64_t posted, std::uint64_t dropped,
                           std::uint64_t retainedLines, std::uint64_t retainedBytes, std::uint64_t posts,
                           std::uint64_t failed, int lastStatus) {
  auto n = [](auto value) { return std::to_string(value) + "i"; };
  return "delivery,client=db,host=" + computerName + ",write_request=fast lines_written=" + n(written) +
         ",lines_posted=" + n(posted) + ",lines_dropped=" + n(dropped) + ",lines_retained=" + n(retainedLines) +
         ",bytes_retained=" + n(retainedBytes) + ",posts=" + n(posts) + ",posts_failed=" + n(failed) +
         ",last_status=" + n(lastStatus) + " " + std::to_string(seconds) + "000000000\n";
}

TEST(Delivery, TheByteBoundDropsTheOldestWholeBatches) {
  RecordingServer server;
  // Each line is 19 bytes, each run's batch 38: two batches fit in 100.
  auto model = prepared(server.url(), 2, R"("retain": {"bytes": 100, "seconds": 3600}, "statistics": "delivery",)");
  auto& request = model->request("db/fast");
  server.answer(500, "no");
  for (int second = 1; second <= 4; ++second) EXPECT_NE(messageOf([&] { request.send(at(second)); }), "(no error)");
  EXPECT_EQ(WriteRequestProbe::retained(request).bytes(), 76u);
  server.answer(204);
  request.send(at(5));
  ASSERT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(server.requests()[4].body,
            linesAt(3, 2) + linesAt(4, 2) + linesAt(5, 2) + statisticsLine(5, 10, 0, 4, 4, 76, 4, 4, 500));
}

TEST(Delivery, TheAgeBoundDropsLinesOlderThanItBeforeAPost) {
  RecordingServer server;
  auto model = prepared(server.url(), 1, R"("retain": {"bytes": 100000, "seconds": 2.5}, "statistics": "delivery",)");
  auto& request = model->request("db/fast");
  server.answer(500, "no");
  for (int second = 1; second <= 3; ++second) EXPECT_NE(messageOf([&] { request.send(at(second)); }), "(no error)");
  server.answer(204);
  request.send(at(5));  // lines of seconds 1 and 2 are more than 2.5 s old
  EXPECT_EQ(server.requests().back().body, linesAt(3) + linesAt(5) + statisticsLine(5, 4, 0, 2, 1, 19, 3, 3, 500));
}

TEST(Delivery, StatisticsAccountForEveryLineAcrossGoodAndFailedPosts) {
  RecordingServer server;
  auto model = prepared(server.url(), 2, retainAll + R"( "statistics": "delivery",)");
  auto& request = model->request("db/fast");
  struct Step {
    int answer;
    std::string body;  // what the server receives for this run
  };
  const Step steps[] = {
      {204, linesAt(1, 2) + statisticsLine(1, 2, 0, 0, 0, 0, 0, 0, 0)},
      {500, linesAt(2, 2) + statisticsLine(2, 4, 2, 0, 0, 0, 1, 0, 204)},
      // The kept lines, then the new ones; the failed post's statistics line
      // was not kept. A 400 then drops them all.
      {400, linesAt(2, 2) + linesAt(3, 2) + statisticsLine(3, 6, 2, 0, 2, 38, 2, 1, 500)},
      {204, linesAt(4, 2) + statisticsLine(4, 8, 2, 4, 0, 0, 3, 2, 400)},
  };
  int second = 0;
  for (const Step& step : steps) {
    server.answer(step.answer, step.answer == 204 ? "" : "no");  // a 204 has no body
    messageOf([&] { request.send(at(++second)); });
    ASSERT_EQ(server.requests().size(), static_cast<std::size_t>(second));
    EXPECT_EQ(server.requests().back().body, step.body) << "run " << second;
  }
  // lines_written = lines_posted + lines_dropped + lines_retained + new lines
  const auto& counts = WriteRequestProbe::counts(request);
  EXPECT_EQ(counts.linesWritten,
            counts.linesPosted + counts.linesDropped + WriteRequestProbe::retained(request).lines());
}

TEST(Delivery, StatisticsNameTheirMeasurementAsWrittenAndEscaped) {
  RecordingServer server;
  auto model = prepared(server.url(), 1, R"("statistics": "plug-in delivery",)");
  model->request("db/fast").send(at(1));
  EXPECT_EQ(server.requests().back().body,
            linesAt(1) + "plug-in\\ delivery,client=db,host=" + computerName +
                ",write_request=fast lines_written=1i,lines_posted=0i,lines_dropped=0i,lines_retained=0i,"
                "bytes_retained=0i,posts=0i,posts_failed=0i,last_status=0i 1000000000\n");
}

// An HTTP date `seconds` from now.
std::string httpDateIn(int seconds) {
  std::time_t when = std::time(nullptr) + seconds;
  char text[64];
  std::tm parts{};
  gmtime_r(&when, &parts);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

struct PauseCase {
  const char* name;
  int status;
  std::string retryAfter;
  int heldAt;     // a late second (after the failed run at 100) with no post yet; 0: none
  int resumesAt;  // the second whose run posts again
};

class RetryAfter : public testing::TestWithParam<PauseCase> {};

TEST_P(RetryAfter, HoldsPostsBackWithoutFailingRuns) {
  const auto& row = GetParam();
  RecordingServer server;
  auto model = prepared(server.url(), 1, retainAll);
  auto& request = model->request("db/fast");
  server.answerWith([&](const httplib::Request&, httplib::Response& response) {
    response.status = row.status;
    // A date is made when it is answered: it counts from now.
    response.set_header("Retry-After", row.retryAfter.starts_with("(a date") ? httpDateIn(60) : row.retryAfter);
  });
  EXPECT_NE(messageOf([&] { request.send(at(100)); }), "(no error)");
  server.answer(204);
  if (row.heldAt != 0) {
    EXPECT_EQ(messageOf([&] { request.send(at(101)); }), "(no error)");
    EXPECT_EQ(messageOf([&] { request.send(at(row.heldAt)); }), "(no error)");
    EXPECT_EQ(server.requests().size(), 1u) << "no post while paused";
  }
  request.send(at(row.resumesAt));
  ASSERT_GE(server.requests().size(), 2u);
  EXPECT_EQ(server.requests().back().body.rfind(linesAt(100), 0), 0u) << "kept lines go first";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RetryAfter,
    testing::Values(PauseCase{"Seconds", 429, "5", 104, 105}, PauseCase{"SecondsOn503", 503, "5", 104, 105},
                    // A date is made when the server answers, 60 seconds ahead of then.
                    PauseCase{"HttpDate", 429, "(a date 60 s ahead)", 150, 170},
                    PauseCase{"CappedAtTenMinutes", 503, "100000", 699, 700},
                    PauseCase{"DateLongAgoIsNoPause", 429, "Thu, 01 Jan 1998 00:00:00 GMT", 0, 101},
                    PauseCase{"NotAPause", 429, "soon", 0, 101}, PauseCase{"IgnoredOn500", 500, "30", 0, 101}),
    [](const auto& instance) { return instance.param.name; });

TEST(Delivery, PauseReachingPastTheYear2262StillHoldsPostsBack) {
  // Nanoseconds since 1970 end in April 2262; a run a minute before has a
  // ten-minute pause that ends beyond them.
  constexpr std::int64_t late = 9'223'372'000;
  RecordingServer server;
  auto model = prepared(server.url(), 1, retainAll);
  auto& request = model->request("db/fast");
  server.answerWith([](const httplib::Request&, httplib::Response& response) {
    response.status = 503;
    response.set_header("Retry-After", "600");
  });
  EXPECT_NE(messageOf([&] { request.send(at(late)); }), "(no error)");
  server.answer(204);
  EXPECT_EQ(messageOf([&] { request.send(at(late + 1)); }), "(no error)");
  EXPECT_EQ(messageOf([&] { request.send(at(late + 30)); }), "(no error)");
  EXPECT_EQ(server.requests().size(), 1u) << "no post while paused";
}

// Writes over the stack where the locals of a call that has returned were.
[[gnu::noinline]] void overwriteStack() {
  volatile char scratch[8192];
  for (volatile char& byte : scratch) byte = 'x';
}

TEST(Delivery, RunTimestampOutlivesTheRun) {
  // The statistics line of a later post reads the latest run's timestamp.
  RecordingServer server;
  auto model = prepared(server.url(), 1, R"("statistics": "delivery",)");
  auto& request = model->request("db/fast");
  server.answer(204);
  request.send(at(7));
  overwriteStack();
  EXPECT_EQ(WriteRequestProbe::runTimestamp(request), "7000000000");
}

TEST(Delivery, PausedRunsWithoutRetainDropTheirLinesAndCountThem) {
  RecordingServer server;
  auto model = prepared(server.url(), 1, R"("statistics": "delivery",)");
  auto& request = model->request("db/fast");
  server.answerWith([](const httplib::Request&, httplib::Response& response) {
    response.status = 429;
    response.set_header("Retry-After", "3");
  });
  EXPECT_NE(messageOf([&] { request.send(at(1)); }), "(no error)");
  server.answer(204);
  EXPECT_EQ(messageOf([&] { request.send(at(2)); }), "(no error)");
  EXPECT_EQ(messageOf([&] { request.send(at(3)); }), "(no error)");
  request.send(at(4));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].body, linesAt(4) + statisticsLine(4, 4, 0, 3, 0, 0, 1, 1, 429));
}

TEST(Delivery, KeptTextNeverExceedsItsBoundThroughALongOutage) {
  // Ten minutes of runs at 200 lines a second against a server that is gone.
  auto model = prepared("http://127.0.0.1:" + std::to_string(testing_support::refusedPort()), 200,
                        R"("retain": {"bytes": 50000, "seconds": 3600},)");
  auto& request = model->request("db/fast");
  std::size_t largest = 0;
  for (int second = 1; second <= 600; ++second) {
    messageOf([&] { request.send(at(second)); });
    largest = std::max(largest, WriteRequestProbe::retained(request).bytes());
  }
  EXPECT_LE(largest, 50000u);
  EXPECT_GT(largest, 50000u - 5000u);  // whole batches of about 4.6 kB: nearly full
  const auto& counts = WriteRequestProbe::counts(request);
  EXPECT_EQ(counts.linesWritten, 120000u);
  EXPECT_EQ(counts.linesDropped + WriteRequestProbe::retained(request).lines(), 120000u);
}

// A server that answers as InfluxDB 3's v2 endpoint does: one line it
// cannot take (here: a string where it holds integers) refuses the whole
// request, and nothing of it is stored.
void answerAsAStrictServer(RecordingServer& server) {
  server.answerWith([](const httplib::Request& request, httplib::Response& response) {
    if (request.body.find("v=\"") != std::string::npos) {
      response.status = 400;
      response.set_content(R"({"code":"invalid","message":"write buffer error: line protocol parse failed"})",
                           "application/json");
      return;
    }
    response.status = 204;
  });
}

// Three elements, the second of which writes a string.
std::unique_ptr<StaticModel> mixedModel(const std::string& url, const std::string& requestMembers) {
  auto model = std::make_unique<StaticModel>(R"({"elements": {"a": {"v": {"type": "int64", "value": 1}},
      "b": {"v": {"type": "string", "value": "bad"}}, "c": {"v": {"type": "int64", "value": 3}}},
    "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": ")" +
                                             url + R"(", "target": "Telegraf",
      "subservices": [{"class": "WriteRequest", "name": "fast", )" +
                                             requestMembers + R"( "recordGroups": [{"measurements":
        {"m0": "a", "m1": "b", "m2": "c"}, "fields": {"v": "v"}}]}]}]})");
  model->model->prepare();
  return model;
}

TEST(Delivery, IsolatedRejectedLinesLetEveryOtherLineLand) {
  RecordingServer server;
  answerAsAStrictServer(server);
  auto model = mixedModel(server.url(), R"("isolateRejectedLines": true, "statistics": "delivery",)");
  auto& request = model->request("db/fast");
  EXPECT_EQ(messageOf([&] { request.send(at(1)); }),
            "InfluxDB server " + server.url() +
                R"( returned HTTP response code 400: {"code":"invalid","message":"write buffer error: line protocol )"
                R"(parse failed"}; 1 line dropped)");
  std::string landed;
  for (const auto& recorded : server.requests())
    if (recorded.body.find("v=\"") == std::string::npos) landed += recorded.body;
  // The run's statistics line goes once, after its last part: it accounts
  // for every line.
  EXPECT_EQ(landed, "m0 v=1i 1000000000\nm2 v=3i 1000000000\ndelivery,client=db,host=" + computerName +
                        ",write_request=fast lines_written=3i,lines_posted=2i,lines_dropped=1i,lines_retained=0i,"
                        "bytes_retained=0i,posts=5i,posts_failed=3i,last_status=204i 1000000000\n");
  const auto& counts = WriteRequestProbe::counts(request);
  EXPECT_EQ(counts.linesPosted, 2u);
  EXPECT_EQ(counts.linesDropped, 1u);
}

TEST(Delivery, WithoutIsolationOneRejectedLineLosesTheWholeBatch) {
  RecordingServer server;
  answerAsAStrictServer(server);
  auto model = mixedModel(server.url(), "");
  auto& request = model->request("db/fast");
  EXPECT_NE(messageOf([&] { request.send(at(1)); }), "(no error)");
  EXPECT_EQ(server.requests().size(), 1u) << "no extra post";
}

}  // namespace
