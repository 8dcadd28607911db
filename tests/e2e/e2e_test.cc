// End to end: the runner loads the plug-in library and writes into the real
// database server behind nginx; the tests read back with the query API.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brimlet/process/execution_context.h"
#include "host_runner.h"
#include "json_text.h"
#include "line_parser.h"
#include "model.h"
#include "model_text.h"
#include "named_rows.h"
#include "shared_database.h"
#include "thrown.h"

namespace {

using testing_support::PrintTo;

using testing_support::meantElement;
using testing_support::runHost;
using testing_support::writeModel;

using e2e::influx;
using e2e::influxClient;
using e2e::modelText;
using e2e::Point;
using e2e::points;
using e2e::request;
using e2e::runTime;

TEST(EndToEnd, EveryValueTypeLandsWithItsValueAndFieldType) {
  influx->createDatabase("types");
  std::string path = writeModel(
      "types.json",
      modelText(R"({"e": {
      "d": {"type": "double", "value": 21.5}, "f": {"type": "float", "value": 0.5},
      "i": {"type": "int64", "value": -9223372036854775808}, "b": {"type": "bool", "value": true},
      "t": {"type": "time", "value": "2023-11-14T22:13:20.1234567Z"}, "q": {"type": "quality", "value": "Good"},
      "s": {"type": "string", "value": "North,East \"quoted\" back\\slash"}, "u8": {"type": "u8string", "value": "\u00e9t\u00e9"},
      "u16": {"type": "u16string", "value": "\ud83d\ude00"}, "u32": {"type": "u32string", "value": "x\ud83d\ude00"},
      "w": {"type": "wstring", "value": "\u20ac"}, "id": {"type": "uuid", "value": "30983b7e-5691-4947-a0ef-d74e33c256ae"},
      "i32": {"type": "int32", "value": 7}, "none": {"type": "double"}, "u": {"type": "uint64", "value": 18446744073709551615}}})",
                influxClient(influx->url(), "types"),
                request("all", R"([{"measurements": {"types": "e"}, "fields": {
      "d": "d", "f": "f", "i": "i", "b": "b", "t": "t", "q": "q", "s": "s", "u8": "u8", "u16": "u16", "u32": "u32",
      "w": "w", "id": "id", "i32": "i32", "none": "none"}}])") +
                    "," + request("unsigned", R"([{"measurements": {"unsigned": "e"}, "fields": {"u": "u"}}])")));
  auto outcome = runHost("run '" + path + "' " + runTime + " --runs 1");
  // This server version has no unsigned integers: it refuses the line.
  EXPECT_EQ(outcome.status, 3) << outcome.output;
  EXPECT_NE(outcome.output.find("2023-11-14T22:13:20.1234567Z db/unsigned send: InfluxDB server " + influx->url() +
                                " returned HTTP response code 400: {\"error\":\"unable to parse 'unsigned u="),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find(
                "summary: db/all send: 1 run, 0 failed, 0 skipped; db/unsigned send: 1 run, 1 failed, 0 skipped"),
            std::string::npos)
      << outcome.output;

  auto stored = points("types", "SELECT * FROM \"types\"");
  ASSERT_EQ(stored.size(), 1u);
  Point expected{{"measurement", "types"},
                 {"time", "1700000000123456700"},
                 {"d", "21.5"},
                 {"f", "0.5"},
                 {"i", "-9223372036854775808"},
                 {"b", "true"},
                 {"t", "1700000000123456800"},  // a float: 1700000000123456700 rounded
                 {"q", "Good"},
                 {"s", "North,East \"quoted\" back\\slash"},
                 {"u8", "\xC3\xA9t\xC3\xA9"},
                 {"u16", "\xF0\x9F\x98\x80"},
                 {"u32", "x\xF0\x9F\x98\x80"},
                 {"w", "\xE2\x82\xAC"},
                 {"id", "30983b7e-5691-4947-a0ef-d74e33c256ae"},
                 {"i32", "???"},
                 {"none", "0"}};
  EXPECT_EQ(stored[0], expected);

  std::map<std::string, std::string> types;
  for (const auto& key : points("types", "SHOW FIELD KEYS FROM \"types\""))
    types[key.at("fieldKey")] = key.at("fieldType");
  EXPECT_EQ(types, (std::map<std::string, std::string>{{"b", "boolean"},
                                                       {"d", "float"},
                                                       {"f", "float"},
                                                       {"i", "integer"},
                                                       {"i32", "string"},
                                                       {"id", "string"},
                                                       {"none", "float"},
                                                       {"q", "string"},
                                                       {"s", "string"},
                                                       {"t", "float"},
                                                       {"u16", "string"},
                                                       {"u32", "string"},
                                                       {"u8", "string"},
                                                       {"w", "string"}}));
}

std::string json(const std::string& text) { return testing_support::jsonString(text); }

bool backslashBeforeSpecial(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\\' && (text[i + 1] == ' ' || text[i + 1] == ',' || text[i + 1] == '=')) return true;
  return false;
}

// `prefix` followed by the number, built by appending: GCC 12 at -O3 warns
// (-Wrestrict, wrongly) about the copy inside `"m" + std::to_string(i)`.
std::string numbered(const char* prefix, std::size_t i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

// Field keys with a backslash before a space, comma or equals sign are refused
// when the model is loaded, and this server version drops such a backslash
// from measurement names (and cannot select them afterwards): those texts get
// plain names here; tag values keep them.
std::string fieldKey(const std::string& text) { return backslashBeforeSpecial(text) ? "f" : "f" + text; }
std::string measurementName(const std::string& text, std::size_t i) {
  return backslashBeforeSpecial(text) ? numbered("m", i) : "m" + text;
}

TEST(EndToEnd, TrickyNamesAndValuesLandAsMeant) {
  influx->createDatabase("tricky");
  const std::vector<std::string> texts = {"a b",
                                          "x=1,y",
                                          " ,=",
                                          "quote\"d",
                                          "back\\slash",
                                          "ends\\",
                                          "two\\\\",
                                          "a\\,b",
                                          "c\\ d",
                                          "line1\nline2",
                                          "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
                                          ""};
  std::string elements = "{";
  std::string groups = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string element = numbered("e", i);
    elements += (i ? ", " : "") + json(element) + R"(: {"text": {"type": "string", "value": )" + json(texts[i]) +
                R"(}, "n": {"type": "int64", "value": )" + std::to_string(i) + "}}";
    groups += std::string(i ? ", " : "") + R"({"measurements": {)" + json(measurementName(texts[i], i)) + ": " +
              json(element) + R"(}, "tags": {"tag": "text"}, "fields": {"n": "n", )" + json(fieldKey(texts[i])) +
              R"(: "text"}})";
  }
  // A record whose only field is NaN writes no line; a NaN field beside
  // others is left out of its line.
  elements += R"(, "nan": {"x": {"type": "double", "value": "NaN"}, "y": {"type": "float", "value": "-Infinity"},
                           "n": {"type": "int64", "value": 99}}})";
  groups += R"(, {"measurements": {"only nan": "nan"}, "fields": {"x": "x"}},
               {"measurements": {"some nan": "nan"}, "fields": {"x": "x", "n": "n", "y": "y"}}])";
  std::string path =
      writeModel("tricky.json", modelText(elements, influxClient(influx->url(), "tricky"), request("tricky", groups)));
  auto outcome = runHost("run '" + path + "' " + runTime + " --runs 1");
  ASSERT_EQ(outcome.status, 0) << outcome.output;

  std::map<std::string, Point> byMeasurement;
  for (const auto& point : points("tricky", "SELECT * FROM /.*/")) byMeasurement[point.at("measurement")] = point;
  EXPECT_EQ(byMeasurement.size(), texts.size() + 1);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(texts[i]));
    auto it = byMeasurement.find(meantElement(measurementName(texts[i], i)));
    ASSERT_NE(it, byMeasurement.end());
    const Point& point = it->second;
    EXPECT_EQ(point.at("n"), std::to_string(i));
    EXPECT_EQ(point.at("tag"), meantElement(texts[i]));
    EXPECT_EQ(point.at(meantElement(fieldKey(texts[i]))), testing_support::meantStringField(texts[i]));
  }
  ASSERT_TRUE(byMeasurement.count("some nan"));
  EXPECT_EQ(byMeasurement["some nan"].at("n"), "99");
  for (const char* left : {"x", "y"}) {
    auto column = byMeasurement["some nan"].find(left);
    EXPECT_TRUE(column == byMeasurement["some nan"].end() || column->second == "null") << left;
  }
  EXPECT_EQ(byMeasurement.count("only nan"), 0u);
}

TEST(EndToEnd, TelegrafPathWritesIntoItsDatabase) {
  std::string path = writeModel(
      "telegraf.json",
      modelText(
          R"({"e": {"v": {"type": "int64", "counter": {"start": 1}}}})",
          R"("URL": ")" + influx->url() + R"(", "target": "Telegraf")",
          request("agent", R"([{"measurements": {"agent_check": "e"}, "tags": {}, "fields": {"v": "v"}}])", 0.5)));
  auto outcome = runHost("run '" + path + "' " + runTime + " --runs 4");
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  auto stored = points("telegraf", "SELECT * FROM \"agent_check\"");
  ASSERT_EQ(stored.size(), 4u);
  // --time gives each run its scheduled time: START + k * period.
  EXPECT_EQ(stored[0].at("time"), "1700000000123456700");
  EXPECT_EQ(stored[1].at("time"), "1700000000623456700");
  EXPECT_EQ(stored[3].at("time"), "1700000001623456700");
  EXPECT_EQ(stored[3].at("v"), "4");
}

struct RefusedWrite {
  const char* name;
  std::string client;
  std::string message;  // after "... db/w send: "
};

class RefusedWrites : public testing::TestWithParam<int> {};

TEST(EndToEnd, RefusedWritesReportTheServersAnswer) {
  std::vector<RefusedWrite> cases = {
      {"WrongToken", influxClient(influx->url(), "plant", "wrong-token"),
       "InfluxDB server " + influx->url() +
           " returned HTTP response code 401: {\"code\":\"unauthorized\",\"message\":\"unauthorized access\"}"},
      {"MissingBucket", influxClient(influx->url(), "nobucket"),
       "InfluxDB server " + influx->url() +
           " returned HTTP response code 404: {\"error\":\"database not found: \\\"nobucket\\\"\"}"},
      {"SelfSignedHttps", influxClient(influx->secureUrl(), "plant"),
       "could not send InfluxDB write request to " + influx->secureUrl() +
           ": SSL peer certificate or SSH remote key was not OK (SSL certificate problem: self-signed certificate)"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::string path = writeModel(std::string(row.name) + ".json",
                                  modelText(R"({"e": {"v": {"type": "int64", "value": 1}}})", row.client,
                                            request("w", R"([{"measurements": {"m": "e"}, "fields": {"v": "v"}}])")));
    auto outcome = runHost("run '" + path + "' " + runTime + " --runs 2");
    EXPECT_EQ(outcome.status, 3) << outcome.output;
    EXPECT_NE(outcome.output.find("2023-11-14T22:13:20.1234567Z db/w send: " + row.message + "\n"), std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("summary: db/w send: 2 runs, 2 failed, 0 skipped"), std::string::npos)
        << outcome.output;
    // The token of a client is never shown.
    EXPECT_EQ(outcome.output.find("wrong-token"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("lab-token"), std::string::npos) << outcome.output;
  }
}

// In the host's process: a run while the server is down fails, and the first
// run after it is back posts only its own lines.
TEST(EndToEnd, StoppedServerFailsTheRunAndTheNextRunAfterRestartLands) {
  influx->createDatabase("restart");
  std::string path =
      writeModel("restart.json", modelText(R"({"e": {"v": {"type": "int64", "counter": {"start": 1}}}})",
                                           influxClient(influx->url(), "restart"),
                                           request("w", R"([{"measurements": {"m": "e"}, "fields": {"v": "v"}}])")));
  brimlet::process::ModelOptions options;
  options.pluginFolder = PLUGIN_DIR;
  auto model = brimlet::process::Model::load(path, options);
  model->prepare();
  auto& task = *model->service("db/w")->tasks.at(0).task;
  auto at = [](std::int64_t seconds) {
    return brimlet::process::ExecutionContext(brimlet::data::TimePoint(brimlet::data::Ticks(seconds * 10'000'000)));
  };
  task.operational(at(1));
  influx->stop();
  try {
    task.operational(at(2));
    ADD_FAILURE() << "posted to a stopped server";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(testing_support::withoutDetail(error.what()),
              "could not send InfluxDB write request to " + influx->url() + ": Couldn't connect to server");
  }
  influx->start();
  task.operational(at(3));
  std::vector<std::string> landed;
  for (const auto& point : points("restart", "SELECT * FROM \"m\""))
    landed.push_back(point.at("time") + "=" + point.at("v"));
  EXPECT_EQ(landed, (std::vector<std::string>{"1000000000=1", "3000000000=3"}));
}

// Outages against the real server: two write requests run side by side for
// 60 seconds at 10 lines a second, one keeping the lines of failed posts, one
// not, while the database is out of reach for 20 seconds.
struct OutageCase {
  const char* name;
  bool hang;  // a frozen server (posts time out) rather than a stopped one
};

// The counts of the last statistics line of write request `name`.
Point lastStatistics(const e2e::LocalInfluxDb& server, const std::string& database, const std::string& name) {
  auto found = points(server, database,
                      R"(SELECT last("lines_written") AS written, last("lines_dropped") AS dropped )"
                      R"(FROM "delivery" WHERE "write_request" = ')" +
                          name + "'");
  return found.empty() ? Point{} : found[0];
}

std::string countOf(const e2e::LocalInfluxDb& server, const std::string& database, const std::string& measurement) {
  auto found = points(server, database, "SELECT count(\"v\") FROM \"" + measurement + "\"");
  return found.empty() ? "0" : found[0].at("count");
}

void outage(e2e::LocalInfluxDb& server, const OutageCase& row) {
  SCOPED_TRACE(row.name);
  std::string database = std::string("outage_") + row.name;
  server.createDatabase(database);
  auto outageRequest = [](const std::string& name, const std::string& extra) {
    return R"({"class": "WriteRequest", "name": ")" + name + R"(", "tasks": {"send": {"period": 0.1}}, )" + extra +
           R"("statistics": "delivery", "recordGroups": [{"measurements": {")" + name +
           R"(": "e"}, "fields": {"v": "v"}}]})";
  };
  std::string path = writeModel(
      database + ".json",
      modelText(R"({"e": {"v": {"type": "int64", "counter": {"start": 1}}}})", influxClient(server.url(), database),
                outageRequest("kept", R"("retain": {"bytes": 10000000, "seconds": 3600}, )") + ", " +
                    outageRequest("lost", "")));
  std::thread runner([&] { runHost("run '" + path + "' --duration 60"); });
  std::this_thread::sleep_for(std::chrono::seconds(10));
  row.hang ? server.pause() : server.stop();
  std::this_thread::sleep_for(std::chrono::seconds(20));
  row.hang ? server.resume() : server.start();
  runner.join();

  // Every line the request with "retain" produced is there; each has its own
  // time, so a line resent after a post that timed out is stored once.
  Point kept = lastStatistics(server, database, "kept");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.at("dropped"), "0");
  EXPECT_EQ(countOf(server, database, "kept"), kept.at("written"));
  EXPECT_GT(std::stoi(kept.at("written")), 200);
  // Without "retain" the lines lost are the lines counted as dropped. A
  // frozen server may yet store a post that timed out; a stopped one may have
  // stored the one post in flight as it stopped (one line here) without
  // answering it. No line counted as written may be missing beyond those.
  Point lost = lastStatistics(server, database, "lost");
  ASSERT_FALSE(lost.empty());
  EXPECT_GT(std::stoi(lost.at("dropped")), 0);
  int stored = std::stoi(countOf(server, database, "lost"));
  int expected = std::stoi(lost.at("written")) - std::stoi(lost.at("dropped"));
  if (row.hang) {
    EXPECT_GE(stored, expected);
    // What the frozen server did with the posts that timed out, for the record
    // (this case runs on the test's own thread).
    testing::Test::RecordProperty("lost_lines_stored_beyond_the_count", stored - expected);
    std::cout << "[ measured ] frozen server: " << stored - expected << " of " << lost.at("dropped")
              << " lines counted as dropped were stored after all\n";
  } else {
    EXPECT_GE(stored, expected);
    EXPECT_LE(stored, expected + 1);
  }
}

// The two outages take a minute each and load the machine little, so they run
// at the same time, each against a server of its own: the frozen one against
// the shared server, the stopped one against a second.
TEST(Outages, KeptLinesAllLandOnceAndLostOnesAreCountedWhetherTheServerStopsOrFreezes) {
  e2e::LocalInfluxDb second("influxdb-outage", 1);
  std::jthread stopped([&] {
    try {
      outage(second, {"Stopped", false});
    } catch (const std::exception& error) {
      ADD_FAILURE() << "Stopped: " << error.what();
    }
  });
  outage(*influx, {"Frozen", true});
}

}  // namespace
