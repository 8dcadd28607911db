/*
 * Keeps the one shared InfluxDB server for the whole test process and reads query answers back as
 * plain text maps. A Google Test global environment creates the server before the first test and
 * deletes it after the last, so `influx` is only valid while tests run. The shorter `points`
 * overload forwards to the longer one with that shared server. The longer one parses the JSON
 * answer with rapidjson, looks only at the first entry of "results", and flattens every row of
 * every series into one Point.
 */
#include "shared_database.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdio>

namespace e2e {

LocalInfluxDb* influx = nullptr;

namespace {

class Environment : public testing::Environment {
 public:
  void SetUp() override { influx = new LocalInfluxDb(); }
  void TearDown() override {
    delete influx;
    influx = nullptr;
  }
};

// Registering at namespace scope runs before main, so Google Test owns the environment before any
// test starts.
const auto* registered = testing::AddGlobalTestEnvironment(new Environment);

// Integers are checked before the double case so they print exactly; other numbers use "%.17g",
// which is enough digits to read a double back unchanged, e.g. 0.1 becomes "0.10000000000000001".
std::string text(const rapidjson::Value& value) {
  if (value.IsString()) return value.GetString();
  if (value.IsBool()) return value.GetBool() ? "true" : "false";
  if (value.IsNull()) return "null";
  if (value.IsInt64()) return std::to_string(value.GetInt64());
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value.GetDouble());
  return buffer;
}

}  // namespace

std::vector<Point> points(const std::string& database, const std::string& statement) {
  return points(*influx, database, statement);
}

std::vector<Point> points(const LocalInfluxDb& server, const std::string& database, const std::string& statement) {
  std::string answer = server.query(database, statement);
  rapidjson::Document document;
  document.Parse(answer.c_str());
  std::vector<Point> result;
  // Unreadable JSON or a missing "results" fails the test without stopping it, shows the raw
  // answer, and returns no points.
  if (document.HasParseError() || !document.HasMember("results")) {
    ADD_FAILURE() << answer;
    return result;
  }
  const auto& first = document["results"][0];
  // A query that matched nothing has no "series", which gives an empty result and no failure.
  if (!first.HasMember("series")) return result;
  for (const auto& series : first["series"].GetArray()) {
    const auto& columns = series["columns"];
    for (const auto& row : series["values"].GetArray()) {
      // The name goes in first, so a column that is itself called "measurement" overwrites it.
      Point point{{"measurement", series["name"].GetString()}};
      for (rapidjson::SizeType i = 0; i < row.Size(); ++i) point[columns[i].GetString()] = text(row[i]);
      result.push_back(point);
    }
  }
  return result;
}

}  // namespace e2e
