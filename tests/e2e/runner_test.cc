// The runner as a user meets it, without a server: checking a model file,
// errors shown at their place, exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "local_influxdb.h"

namespace {

using e2e::runHost;
using e2e::writeModel;

TEST(Runner, CheckShowsTheErrorsPlaceLineAndCaret) {
  std::string path = writeModel("broken.json", R"({"plugins": ["InfluxDbClient"],
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db",
      "URL": "http://127.0.0.1:9",	"target": "influxdb"}]}
)");
  auto outcome = runHost("check '" + path + "'");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output, path + ":3:46: unknown target type \"influxdb\" for InfluxDB client\n" +
                                "          \"URL\": \"http://127.0.0.1:9\",\t\"target\": \"influxdb\"}]}\n" + "    " +
                                std::string(34, ' ') + "\t" + std::string(10, ' ') + "^\n");
}

TEST(Runner, CheckAcceptsTheExample) {
  auto outcome = runHost(std::string("check '") + EXAMPLES_DIR + "/plant.json'");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("3 microservices, 2 tasks: ok"), std::string::npos) << outcome.output;
}

TEST(Runner, ExitStatuses) {
  EXPECT_EQ(runHost("").status, 2);
  EXPECT_EQ(runHost("run").status, 2);
  EXPECT_EQ(runHost("run x.json --runs 0").status, 2);
  auto missing = runHost("check /nonexistent.json");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "cannot read model file \"/nonexistent.json\": No such file or directory\n");
  std::string path = writeModel("bad-time.json", "{}");
  EXPECT_EQ(runHost("run '" + path + "' --time yesterday").status, 2);
  // A model without tasks runs nothing and ends at once.
  auto empty = runHost("run '" + path + "' --runs 1");
  EXPECT_EQ(empty.status, 0) << empty.output;
  EXPECT_EQ(empty.output, "summary: no tasks\n");
}

TEST(Runner, PrepareErrorsNameTheMicroservice) {
  std::string path = writeModel("no-attribute.json", R"({"plugins": ["InfluxDbClient"],
  "elements": {"boiler1": {}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://127.0.0.1:9", "target": "Telegraf",
    "subservices": [{"class": "WriteRequest", "name": "w", "recordGroups": [
      {"measurements": {"m": "boiler1"}, "fields": {"level": "fill"}}]}]}]})");
  auto outcome = runHost("check '" + path + "'");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output,
            "db/w: Could not create InfluxDB write request record group field/tag \"level\": boiler1 does not have an "
            "attribute named \"fill\"\n");
}

}  // namespace

namespace {

TEST(Runner, InterruptStopsCleanlyAfterTheRunningRun) {
  std::string path = writeModel("interrupt.json", R"({"plugins": ["InfluxDbClient"],
  "elements": {"e": {"v": {"type": "int64", "counter": {}}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://127.0.0.1:1", "target": "Telegraf",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 0.2}}, "batchSize": {"loops": 1000},
      "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]}]})");
  // The runner runs on the real clock until SIGINT; lines stay pending (no
  // post) and are discarded when it stops.
  std::string command = std::string("sh -c '\"") + BRIMLET_HOST + "\" run \"" + path +
                        "\" & pid=$!; sleep 1.5; kill -INT $pid; wait $pid'";
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[1024];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output.rfind("summary: db/w send: ", 0), 0u) << output;
  EXPECT_NE(output.find(" runs, 0 failed\n"), std::string::npos) << output;
}

}  // namespace
