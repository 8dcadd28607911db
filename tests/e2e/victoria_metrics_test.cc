// End to end against a second real server: the runner writes into a local
// VictoriaMetrics through its version-2 write path, and the tests read back
// through its export API. What it stores differs from InfluxDB: a series per
// field named MEASUREMENT_FIELD with the tags as labels, every value a
// number, timestamps in milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_runner.h"
#include "line_parser.h"
#include "local_victoria_metrics.h"
#include "model_text.h"
#include "named_rows.h"

namespace {

using testing_support::PrintTo;

using e2e::LocalVictoriaMetrics;
using e2e::LocalVmAgent;
using e2e::modelText;
using e2e::request;
using e2e::runTime;
using e2e::Series;
using testing_support::FieldValue;
using testing_support::runHost;
using testing_support::runHostApart;
using testing_support::writeModel;

LocalVictoriaMetrics* server = nullptr;

class Environment : public testing::Environment {
 public:
  void SetUp() override { server = new LocalVictoriaMetrics(); }
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};

const auto* registered = testing::AddGlobalTestEnvironment(new Environment);

// It has no authentication of its own and keeps no buckets: any token
// passes, and every write lands in one store.
std::string client() {
  return R"("URL": ")" + server->url() +
         R"(", "target": "InfluxDB", "bucket": "any", "organization": "lab", )"
         R"("token": "lab-token")";
}

// A series as a key: the name, then the labels sorted.
std::string seriesKey(const std::string& name, const std::map<std::string, std::string>& labels) {
  std::string key = name;
  for (const auto& [label, value] : labels) key += "," + label + "=" + value;
  return key;
}

using Samples = std::vector<std::pair<std::int64_t, double>>;  // (milliseconds, value), in time order

std::map<std::string, Samples> bySeries(const std::vector<Series>& exported) {
  std::map<std::string, Samples> result;
  for (const auto& series : exported) {
    Samples& samples = result[seriesKey(series.name, series.labels)];
    for (std::size_t i = 0; i < series.values.size() && i < series.timestamps.size(); ++i)
      samples.emplace_back(series.timestamps[i], series.values[i]);
    std::sort(samples.begin(), samples.end());
  }
  return result;
}

// The number this server makes of a field value: booleans are 1 and 0, a
// string is read as a number when it is one and is 0 otherwise.
double storedNumber(const FieldValue& value) {
  switch (value.type) {
    case FieldValue::Type::boolean:
      return value.text == "true" ? 1 : 0;
    case FieldValue::Type::string: {
      char* end = nullptr;
      double number = std::strtod(value.text.c_str(), &end);
      return !value.text.empty() && *end == '\0' ? number : 0;
    }
    default:
      return std::strtod(value.text.c_str(), nullptr);
  }
}

// What the server should hold after storing the lines of the runner's dry
// run (--print): the line-protocol bodies of its posts, each after the blank
// line that ends a post's headers.
std::map<std::string, Samples> expectedFromDryRun(const std::string& printed, std::size_t& samples) {
  std::map<std::string, Samples> result;
  samples = 0;
  std::istringstream lines(printed);
  bool inBody = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      inBody = !inBody;
      continue;
    }
    if (!inBody) continue;
    auto parsed = testing_support::parseLine(line);
    if (!parsed) {
      ADD_FAILURE() << "the dry run printed a line no server reads: " << line;
      continue;
    }
    std::map<std::string, std::string> labels(parsed->tags.begin(), parsed->tags.end());
    // Nanoseconds cut to milliseconds, not rounded.
    std::int64_t milliseconds = std::stoll(parsed->timestamp) / 1'000'000;
    for (const auto& [key, value] : parsed->fields) {
      result[seriesKey(parsed->measurement + "_" + key, labels)].emplace_back(milliseconds, storedNumber(value));
      ++samples;
    }
  }
  for (auto& [key, series] : result) std::sort(series.begin(), series.end());
  return result;
}

// It keeps about 12 significant digits of a float (64.29744515756126 comes
// back as 64.2974451575).
bool closeEnough(double stored, double sent) {
  return stored == sent || std::fabs(stored - sent) <= 1e-10 * std::max(std::fabs(stored), std::fabs(sent));
}

// The store holds the series sent and no other, each with every sample sent
// (its time exact, its value as close as the store keeps it) and no more.
void expectHoldsWhatWasSent(std::map<std::string, Samples> stored, const std::map<std::string, Samples>& expected) {
  std::vector<std::string> expectedKeys, storedKeys;
  for (const auto& entry : expected) expectedKeys.push_back(entry.first);
  for (const auto& entry : stored) storedKeys.push_back(entry.first);
  ASSERT_EQ(storedKeys, expectedKeys);
  for (const auto& [key, sent] : expected) {
    SCOPED_TRACE(key);
    const Samples& held = stored[key];
    ASSERT_EQ(held.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(held[i].first, sent[i].first) << "sample " << i;
      EXPECT_TRUE(closeEnough(held[i].second, sent[i].second))
          << "sample " << i << ": stored " << held[i].second << ", sent " << sent[i].second;
    }
  }
}

TEST(VictoriaMetrics, DemoModelLandsWithEveryValueItPosts) {
  setenv("PLANT_DB_URL", server->url().c_str(), 1);
  std::string model = std::string("'") + EXAMPLES_DIR + "/plant.json' " + runTime + " --runs 10";
  auto dryRun = runHostApart("run " + model + " --print");
  ASSERT_EQ(dryRun.status, 0) << dryRun.err;
  std::size_t samples = 0;
  auto expected = expectedFromDryRun(dryRun.out, samples);
  // Ten runs of two boilers: three fields each in both requests.
  ASSERT_EQ(samples, 120u) << dryRun.out;

  auto outcome = runHost("run " + model);
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  expectHoldsWhatWasSent(bySeries(server->exportSeries("boiler.*", samples)), expected);
}

// What one line of every value type becomes: the field's series and the
// number stored. The run's time, 1700000000123456700 ns, is kept as
// 1700000000123 ms.
struct StoredCase {
  const char* name;
  std::string attribute;  // the attribute "a" of the element, as JSON
  double stored;
};

class ValueTypes : public testing::TestWithParam<StoredCase> {};

TEST_P(ValueTypes, AreStoredAsNumbers) {
  const auto& row = GetParam();
  std::string measurement = std::string("types_") + row.name;
  std::string path = writeModel("types-" + std::string(row.name) + ".json",
                                modelText(R"({"e": {"a": )" + row.attribute + "}}", client(),
                                          request("one", R"([{"measurements": {")" + measurement +
                                                             R"(": "e"}, "tags": {}, "fields": {"a": "a"}}])")));
  auto outcome = runHost("run '" + path + "' " + runTime + " --runs 1");
  ASSERT_EQ(outcome.status, 0) << outcome.output;

  auto stored = server->exportSeries(measurement + "_a", 1);
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(stored[0].values.size(), 1u);
  EXPECT_EQ(stored[0].timestamps[0], 1700000000123);
  EXPECT_TRUE(closeEnough(stored[0].values[0], row.stored)) << "stored " << stored[0].values[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValueTypes,
    testing::Values(
        StoredCase{"Double", R"({"type": "double", "value": 21.5})", 21.5},
        StoredCase{"Float", R"({"type": "float", "value": 0.5})", 0.5},
        StoredCase{"Int64Min", R"({"type": "int64", "value": -9223372036854775808})", -9223372036854775808.0},
        // InfluxDB 1.6 refuses the unsigned suffix; this server takes it.
        StoredCase{"Uint64Max", R"({"type": "uint64", "value": 18446744073709551615})", 18446744073709551615.0},
        // Integers become doubles: 2^53 + 1 is not kept exactly.
        StoredCase{"IntegerBeyondDoublePrecision", R"({"type": "int64", "value": 9007199254740993})",
                   9007199254740992.0},
        StoredCase{"True", R"({"type": "bool", "value": true})", 1},
        StoredCase{"False", R"({"type": "bool", "value": false})", 0},
        StoredCase{"Text", R"({"type": "string", "value": "North"})", 0},
        StoredCase{"NumericText", R"({"type": "string", "value": "42.5"})", 42.5},
        StoredCase{"EmptyText", R"({"type": "string", "value": ""})", 0},
        StoredCase{"Quality", R"({"type": "quality", "value": "Good"})", 0},
        StoredCase{"Time", R"({"type": "time", "value": "2023-11-14T22:13:20.1234567Z"})", 1700000000123456700.0},
        StoredCase{"Missing", R"({"type": "double"})", 0},
        StoredCase{"UnknownType", R"({"type": "int32", "value": 7})", 0}),
    [](const auto& instance) { return instance.param.name; });

// The plug-in's retain sends again the lines of a post that timed out, which
// the server may have stored already. InfluxDB keeps one point per series and
// time; this server keeps both.
TEST(VictoriaMetrics, LinesSentTwiceAreStoredTwice) {
  std::string path =
      writeModel("twice.json",
                 modelText(R"({"e": {"v": {"type": "int64", "value": 7}}})", client(),
                           request("one", R"([{"measurements": {"twice": "e"}, "tags": {}, "fields": {"v": "v"}}])")));
  for (int i = 0; i < 2; ++i) {
    auto outcome = runHost("run '" + path + "' " + runTime + " --runs 1");
    ASSERT_EQ(outcome.status, 0) << outcome.output;
  }
  auto stored = server->exportSeries("twice_v", 2);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].values, (std::vector<double>{7, 7}));
  EXPECT_EQ(stored[0].timestamps, (std::vector<std::int64_t>{1700000000123, 1700000000123}));
}

// Beyond one machine (docs/plant.md): the runner posts to a vmagent that
// sends every sample to each of two VictoriaMetrics nodes. Each node alone
// must end up with every value of every run, as a single server does. The
// agent goes before the nodes it writes to, so it is declared after them.
class Plant : public testing::Test {
 protected:
  LocalVictoriaMetrics nodeA{"plant/node-a", 10};
  LocalVictoriaMetrics nodeB{"plant/node-b", 11};
  LocalVmAgent agent{"plant/agent", 12, {nodeA.url() + "/api/v1/write", nodeB.url() + "/api/v1/write"}};

  // What the demo model's `runs` runs should leave in each node; set by
  // runDemoModel.
  std::map<std::string, Samples> expected;
  std::size_t samples = 0;

  // Runs the demo model through the agent: its dry run first, for what it
  // sends.
  void runDemoModel(int runs) {
    setenv("PLANT_DB_URL", agent.url().c_str(), 1);
    std::string model = std::string("'") + EXAMPLES_DIR + "/plant.json' " + runTime + " --runs " + std::to_string(runs);
    auto dryRun = runHostApart("run " + model + " --print");
    ASSERT_EQ(dryRun.status, 0) << dryRun.err;
    expected = expectedFromDryRun(dryRun.out, samples);
    // Two boilers, three fields each in both requests.
    ASSERT_EQ(samples, 12u * static_cast<std::size_t>(runs)) << dryRun.out;
    auto outcome = runHost("run " + model);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
  }

  void expectNodeHoldsEveryRun(const LocalVictoriaMetrics& node) {
    SCOPED_TRACE("node " + node.url());
    expectHoldsWhatWasSent(bySeries(node.exportSeries("boiler.*", samples)), expected);
  }
};

TEST_F(Plant, AgentCopiesEveryValueOfEveryRunToEachNode) {
  ASSERT_NO_FATAL_FAILURE(runDemoModel(5));
  expectNodeHoldsEveryRun(nodeA);
  expectNodeHoldsEveryRun(nodeB);
}

// The agent answers the runner while a node is down, and holds that node's
// samples until it is back: the runs do not fail, and nothing is lost.
TEST_F(Plant, NodeDownWhileRunsPostGetsThemFromTheAgentOnceBack) {
  nodeB.stop();
  ASSERT_NO_FATAL_FAILURE(runDemoModel(5));
  expectNodeHoldsEveryRun(nodeA);
  nodeB.start();
  expectNodeHoldsEveryRun(nodeB);
}

}  // namespace
