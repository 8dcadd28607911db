// A partial write end to end: the real database server refuses the one line of
// a batch that writes a string into a field it holds as an integer, stores the
// other lines and answers 400. The statistics lines, stored in the same
// database, must say exactly what the database holds: every line counted as
// posted is there and every line counted as dropped is not, with "retain" as
// without it (the server has the rest: nothing is kept to send again).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host_runner.h"
#include "json_text.h"
#include "model_text.h"
#include "shared_database.h"

namespace {

using e2e::influx;
using e2e::influxClient;
using e2e::modelText;
using e2e::Point;
using e2e::points;
using e2e::request;
using testing_support::runHost;
using testing_support::runHostApart;
using testing_support::writeModel;

std::string json(const std::string& text) { return testing_support::jsonString(text); }

const std::string database = "partial";
constexpr int runs = 3;
constexpr std::int64_t second = 1'000'000'000;
constexpr std::int64_t firstRun = 1'700'000'000'123'456'700;  // e2e::runTime
// Each run writes NAME_x, NAME_y and NAME_z; NAME_x is the line refused.
constexpr int linesPerRun = 3;
constexpr int storedPerRun = 2;

struct WriteRequestCase {
  const char* name;
  const char* retain;   // members before "statistics", or nothing
  const char* refused;  // the run's message after "returned HTTP response code 400: "
};

// The message holds the first 117 characters of the server's answer.
const std::vector<WriteRequestCase> writeRequests = {
    {"plain", "",
     R"({"error":"partial write: field type conflict: input field \"v\" on measurement \"plain_x\" is type string, )"
     R"(already ex...; 1 line dropped)"},
    {"kept", R"("retain": {"bytes": 1000000, "seconds": 3600}, )",
     R"({"error":"partial write: field type conflict: input field \"v\" on measurement \"kept_x\" is type string, )"
     R"(already exi...; 1 line dropped)"}};

std::string conflictingRequest(const WriteRequestCase& row) {
  const std::string name = row.name;
  return R"({"class": "WriteRequest", "name": )" + json(name) + R"(, "tasks": {"send": {"period": 1}}, )" + row.retain +
         R"("statistics": "delivery", "recordGroups": [{"measurements": {)" + json(name + "_x") + R"(: "text", )" +
         json(name + "_y") + R"(: "number", )" + json(name + "_z") + R"(: "number"}, "fields": {"v": "v"}}]})";
}

// The statistics lines of write request `name`, by time.
std::map<std::int64_t, Point> statisticsByTime(const std::string& name) {
  std::map<std::int64_t, Point> lines;
  for (const auto& point : points(database, "SELECT * FROM \"delivery\" WHERE \"write_request\" = '" + name + "'"))
    lines[std::stoll(point.at("time"))] = point;
  return lines;
}

std::map<std::string, std::string> counts(const Point& line) {
  std::map<std::string, std::string> selected;
  for (const char* key :
       {"lines_written", "lines_posted", "lines_dropped", "lines_retained", "posts", "posts_failed", "last_status"}) {
    auto found = line.find(key);
    selected[key] = found == line.end() ? "(missing)" : found->second;
  }
  return selected;
}

TEST(PartialWrite, StatisticsCountWhatTheServerStoredAndRefused) {
  influx->createDatabase(database);
  // A run before the others makes v an integer field of every NAME_x.
  std::string typing;
  for (const auto& row : writeRequests)
    typing += (typing.empty() ? "" : ", ") + json(row.name + std::string("_x")) + R"(: "number")";
  std::string typingPath =
      writeModel("partial-typing.json",
                 modelText(R"({"number": {"v": {"type": "int64", "value": 7}}})", influxClient(influx->url(), database),
                           request("typing", R"([{"measurements": {)" + typing + R"(}, "fields": {"v": "v"}}])")));
  auto typed = runHost("run '" + typingPath + "' --time 2023-11-14T22:13:10.1234567Z --runs 1");
  ASSERT_EQ(typed.status, 0) << typed.output;

  std::string requests;
  for (const auto& row : writeRequests) requests += (requests.empty() ? "" : ", ") + conflictingRequest(row);
  const std::string elements = R"({"number": {"v": {"type": "int64", "counter": {"start": 1}}}, )"
                               R"("text": {"v": {"type": "string", "value": "not a number"}}})";
  std::string path = writeModel("partial.json", modelText(elements, influxClient(influx->url(), database), requests));
  auto outcome = runHostApart("run '" + path + "' " + e2e::runTime + " --runs " + std::to_string(runs));
  EXPECT_EQ(outcome.status, 3) << outcome.err;

  for (const auto& row : writeRequests) {
    SCOPED_TRACE(row.name);
    const std::string name = row.name;
    // The server's answer, and what became of the batch's lines.
    EXPECT_NE(outcome.err.find("2023-11-14T22:13:20.1234567Z db/" + name + " send: InfluxDB server " + influx->url() +
                               " returned HTTP response code 400: " + row.refused + "\n"),
              std::string::npos)
        << outcome.err;

    // Only the good lines of these runs are stored: NAME_y and NAME_z.
    std::vector<std::int64_t> stored;
    for (const auto& point :
         points(database, "SELECT \"v\" FROM /^" + name + "_/ WHERE time >= " + std::to_string(firstRun))) {
      EXPECT_NE(point.at("measurement"), name + "_x") << point.at("time");
      stored.push_back(std::stoll(point.at("time")));
    }
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(runs * storedPerRun));

    // Each post carries the counts from before it, its own lines only as
    // written: a line counted as posted is one the database holds from an
    // earlier run, a line counted as dropped is one of those runs' lines it
    // does not hold.
    auto statistics = statisticsByTime(name);
    ASSERT_EQ(statistics.size(), static_cast<std::size_t>(runs));
    for (int run = 0; run < runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const std::int64_t time = firstRun + run * second;
      ASSERT_TRUE(statistics.count(time));
      int storedBefore = 0;
      for (std::int64_t at : stored) storedBefore += at < time;
      EXPECT_EQ(storedBefore, run * storedPerRun);
      const int writtenBefore = run * linesPerRun;
      EXPECT_EQ(counts(statistics[time]),
                (std::map<std::string, std::string>{{"lines_written", std::to_string(writtenBefore + linesPerRun)},
                                                    {"lines_posted", std::to_string(storedBefore)},
                                                    {"lines_dropped", std::to_string(writtenBefore - storedBefore)},
                                                    {"lines_retained", "0"},
                                                    {"posts", std::to_string(run)},
                                                    {"posts_failed", std::to_string(run)},
                                                    {"last_status", run == 0 ? "0" : "400"}}));
    }
  }
}

}  // namespace
