// The runner as a user meets it, without a server: checking a model file,
// errors shown at their place, exit statuses.
#include <gtest/gtest.h>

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
