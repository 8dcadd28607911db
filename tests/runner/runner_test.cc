// The runner as a user meets it, without a server: checking a model file,
// errors shown at their place, exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "host_runner.h"
#include "named_rows.h"
#include "recording_server.h"

namespace {

using testing_support::PrintTo;

using testing_support::runHost;
using testing_support::runHostApart;
using testing_support::writeModel;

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
  EXPECT_EQ(empty.output, "running " + path + "; Ctrl-C stops\nsummary: no tasks\n");
}

TEST(Runner, PrepareErrorsShowTheirPlace) {
  std::string path = writeModel("no-attribute.json", R"({"plugins": ["InfluxDbClient"],
  "elements": {"boiler1": {}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://127.0.0.1:9", "target": "Telegraf",
    "subservices": [{"class": "WriteRequest", "name": "w", "recordGroups": [
      {"measurements": {"m": "boiler1"}, "fields": {"level": "fill"}}]}]}]})");
  auto outcome = runHost("check '" + path + "'");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(
      outcome.output,
      path +
          ":5:62: Could not create InfluxDB write request record group field/tag \"level\": boiler1 does not have "
          "an attribute named \"fill\"\n"
          "          {\"measurements\": {\"m\": \"boiler1\"}, \"fields\": {\"level\": \"fill\"}}]}]}]}\n" +
          std::string(4 + 61, ' ') + "^\n");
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
  const std::string start = "running " + path + ": db/w posts to http://127.0.0.1:1/telegraf; Ctrl-C stops\n";
  ASSERT_EQ(output.rfind(start, 0), 0u) << output;
  EXPECT_EQ(output.find("summary: db/w send: "), start.size()) << output;
  EXPECT_NE(output.find(" runs, 0 failed, 0 skipped (at "), std::string::npos) << output;
}

}  // namespace

namespace {

// `text` with every "@" replaced by `path`.
std::string withPath(const std::string& text, const std::string& path) {
  std::string result;
  for (char c : text) result += c == '@' ? path : std::string(1, c);
  return result;
}

// A client at a port nobody listens on, with one write request; `request`
// holds the request's own members after its class and name.
std::string telegrafModel(const std::string& request) {
  return R"({"plugins": ["InfluxDbClient"],
  "elements": {"e": {"v": {"type": "int64", "value": 1}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://127.0.0.1:1", "target": "Telegraf",
    "subservices": [{"class": "WriteRequest", "name": "w", )" +
         request + R"(
      "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]}]}
)";
}

// A model of three lines whose second one is `line`, and the report of an
// error at the first `spot` in that line.
std::string modelAround(const std::string& first, const std::string& line, const std::string& last) {
  return first + "\n" + line + "\n" + last + "\n";
}
std::string reportAt(const std::string& line, const std::string& spot, const std::string& message) {
  std::size_t column = line.find(spot);
  return "@:2:" + std::to_string(column + 1) + ": " + message + "\n    " + line + "\n    " + std::string(column, ' ') +
         "^\n";
}

const std::string plugins = R"({"plugins": ["InfluxDbClient"],)";
const std::string fileUrl = R"( "services": [{"provider": "InfluxDB", "class": "Client", "URL": "file:///etc/passwd",)";
const std::string tokenWithLineFeed = R"(  "bucket": "b", "organization": "o", "token": "t\n",)";
const std::string tagsAlikeOnTheWire =
    R"(  "recordGroups": [{"measurements": {"m": "e"}, "tags": {"a\nb": "v", "a\\nb": "v"}, "fields": {"v": "v"}}]}]}]})";

const std::string as300(300, 'a');
const std::string bs300(300, 'b');

struct RefusedCase {
  const char* name;
  std::string model;
  std::string report;  // standard error, "@" standing for the model's path
};

class RefusedModels : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedModels, StopCheckAndRunWithTheLocatedErrorAndItsExcerpt) {
  const auto& row = GetParam();
  std::string path = writeModel(std::string("refused-") + row.name + ".json", row.model);
  for (const char* command : {"check '@'", "run '@' --runs 1 --time 0"}) {
    auto outcome = runHostApart(withPath(command, path));
    EXPECT_EQ(outcome.status, 1) << command;
    EXPECT_EQ(outcome.err, withPath(row.report, path)) << command;
    EXPECT_EQ(outcome.out, "") << command;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedModels,
    testing::Values(
        // Two threads would run one task at the same time.
        RefusedCase{"TaskNamedTwice", telegrafModel(R"("tasks": {"send": {"period": 1}, "send": {"period": 1}},)"),
                    "@:4:93: duplicate member name \"send\"\n"
                    "        \"subservices\": [{\"class\": \"WriteRequest\", \"name\": \"w\", \"tasks\": {\"send\": "
                    "{\"period\": 1}, \"send\": {\"period\": 1}},\n" +
                        std::string(4 + 92, ' ') + "^\n"},
        // A unit written into the period: the unit is seconds.
        RefusedCase{"PeriodWithAUnit", telegrafModel(R"("tasks": {"send": {"period": "1s"}},)"),
                    "@:4:89: expected a number of seconds, found a string\n"
                    "        \"subservices\": [{\"class\": \"WriteRequest\", \"name\": \"w\", \"tasks\": {\"send\": "
                    "{\"period\": \"1s\"}},\n" +
                        std::string(4 + 88, ' ') + "^\n"},
        // The plug-in's own rules, shown the same way.
        RefusedCase{"UrlOfAFile", modelAround(plugins, fileUrl, R"(  "target": "Telegraf"}]})"),
                    reportAt(fileUrl, "\"file:", "URL for InfluxDB client must begin with http:// or https://")},
        RefusedCase{"TokenWithALineFeed",
                    modelAround(plugins + R"( "services": [{"provider": "InfluxDB", "class": "Client",)",
                                tokenWithLineFeed, R"(  "URL": "http://db", "target": "InfluxDB"}]})"),
                    reportAt(R"(  "bucket": "b", "organization": "o", "token": "****",)", "\"****",
                             "token for InfluxDB client holds a control character")},
        RefusedCase{"TagKeysAlikeOnTheWire",
                    modelAround(plugins + R"( "elements": {"e": {"v": {"type": "int64"}}}, "services": [{"provider": )"
                                          R"("InfluxDB", "class": "Client", "URL": "http://db", "target": "Telegraf", )"
                                          R"("subservices": [{"class": "WriteRequest",)",
                                tagsAlikeOnTheWire, ""),
                    reportAt(tagsAlikeOnTheWire, "\"a\\\\nb",
                             "duplicate tag key \"a\\nb\" in InfluxDB write request record Group")},
        RefusedCase{"ElementNamedTwice", "{\"elements\": {\"e\": {},\n\t\"e\": {}}}",
                    "@:2:2: duplicate member name \"e\"\n    \t\"e\": {}}}\n    \t^\n"},
        RefusedCase{"LoneSurrogate", "{\"elements\": {\"\\udc00\": {}}}",
                    "@:1:15: invalid JSON: \\u escape of a lone surrogate\n"
                    "    {\"elements\": {\"\\udc00\": {}}}\n" +
                        std::string(4 + 14, ' ') + "^\n"},
        RefusedCase{"TrailingComma", "{\"elements\": {},\n}",
                    "@:2:1: invalid JSON: Missing a name for object member. (model files are strict JSON: no trailing "
                    "commas)\n    }\n    ^\n"},
        RefusedCase{"Comment", "{\"elements\": {} // none yet\n}",
                    "@:1:17: invalid JSON: Missing a comma or '}' after an object member. (model files are strict "
                    "JSON: no comments)\n    {\"elements\": {} // none yet\n" +
                        std::string(4 + 16, ' ') + "^\n"},
        RefusedCase{
            "ErrorAfterAByteOrderMark", "\xEF\xBB\xBF{\"elements\": 5}",
            "@:1:14: expected an object, found a number\n    {\"elements\": 5}\n" + std::string(4 + 13, ' ') + "^\n"},
        RefusedCase{"LongLineCutAtBothEnds", "[\"" + as300 + "\", nope, \"" + bs300 + "\"]",
                    "@:1:307: invalid JSON: Invalid value.\n    ..." + std::string(76, 'a') + "\", nope, \"" +
                        std::string(74, 'b') + "...\n    " + std::string(3 + 80, ' ') + "^\n"},
        RefusedCase{"LongLineCutAtTheEnd", "[nope, \"" + bs300 + "\"]",
                    "@:1:3: invalid JSON: Invalid value.\n    [nope, \"" + std::string(152, 'b') + "...\n      ^\n"},
        RefusedCase{"LongLineCutAtTheStart", "[\"" + as300 + "\", nope]",
                    "@:1:307: invalid JSON: Invalid value.\n    ..." + std::string(152, 'a') + "\", nope]\n    " +
                        std::string(3 + 156, ' ') + "^\n"},
        RefusedCase{"TabsAndWideCharactersKeepTheCaretUnderTheSpot",
                    "[\"" +
                        [] {
                          std::string e;
                          for (int i = 0; i < 100; ++i) e += "\xC3\xA9";
                          return e;
                        }() +
                        "\",\t\tnope, \"" + bs300 + "\"]",
                    "@:1:108: invalid JSON: Invalid value.\n    ..." +
                        [] {
                          std::string e;
                          for (int i = 0; i < 75; ++i) e += "\xC3\xA9";
                          return e;
                        }() +
                        "\",\t\tnope, \"" + std::string(74, 'b') + "...\n    " + std::string(3 + 75 + 2, ' ') +
                        "\t\t ^\n"}),
    [](const auto& instance) { return instance.param.name; });

TEST(Runner, HugeKeyGivesAShortReport) {
  std::string line =
      R"( "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://127.0.0.1:1", )"
      R"("target": "Telegraf", ")" +
      std::string(50'000'000, 'k') + "\": 1}]}";
  std::string path = writeModel("huge-key.json", "{\"plugins\": [\"InfluxDbClient\"],\n" + line + "\n");
  auto outcome = runHostApart("check '" + path + "'");
  EXPECT_EQ(outcome.status, 1);
  std::size_t spot = line.find("kkk");  // the opening quote is one before
  ASSERT_EQ(spot, 124u);
  EXPECT_EQ(outcome.err, path + ":2:124: unknown parameter \"" + std::string(200, 'k') + "...\"\n    ..." +
                             line.substr(123 - 80, 160) + "...\n    " + std::string(3 + 80, ' ') + "^\n");
}

struct CountCase {
  const char* name;
  std::string model;
  std::string verdict;  // after "PATH: "
};

class CheckVerdicts : public testing::TestWithParam<CountCase> {};

TEST_P(CheckVerdicts, CountMicroservicesAndTasksInTheSingularAndPlural) {
  const auto& row = GetParam();
  std::string path = writeModel(std::string("count-") + row.name + ".json", row.model);
  auto outcome = runHostApart("check '" + path + "'");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, path + ": " + row.verdict + "\n");
  EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckVerdicts,
    testing::Values(
        CountCase{"Empty", "{}", "0 microservices, 0 tasks: ok"},
        CountCase{"ClientOnly",
                  R"({"plugins": ["InfluxDbClient"], "services": [{"provider": "InfluxDB", "class": "Client",
                                 "URL": "http://127.0.0.1:1", "target": "Telegraf"}]})",
                  "1 microservice, 0 tasks: ok"},
        CountCase{"OneTask", telegrafModel(R"("tasks": {"send": {"period": 1}},)"), "2 microservices, 1 task: ok"},
        CountCase{"AfterAByteOrderMark", "\xEF\xBB\xBF" + telegrafModel(R"("tasks": {"send": {"period": 1}},)"),
                  "2 microservices, 1 task: ok"}),
    [](const auto& instance) { return instance.param.name; });

struct IdleCase {
  const char* name;
  std::string request;
};

class IdleWriteRequests : public testing::TestWithParam<IdleCase> {};

TEST_P(IdleWriteRequests, AreWarnedAboutAtTheirPlaceAndStillPass) {
  std::string path = writeModel(std::string("idle-") + GetParam().name + ".json", telegrafModel(GetParam().request));
  auto outcome = runHostApart("check '" + path + "'");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "warning: " + path + ":4:21: microservice \"db/w\" has no tasks: it will never run\n");
  EXPECT_EQ(outcome.out, path + ": 2 microservices, 0 tasks: ok\n");
}

INSTANTIATE_TEST_SUITE_P(Table, IdleWriteRequests,
                         testing::Values(IdleCase{"WithoutTasks", ""}, IdleCase{"WithNoTask", R"("tasks": {},)"}),
                         [](const auto& instance) { return instance.param.name; });

struct UsageCase {
  const char* name;
  std::string arguments;
  std::string error;  // after "brimlet-host: "
};

class UsageErrors : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, AreOneLineOnStandardErrorWithStatus2) {
  const auto& row = GetParam();
  auto outcome = runHostApart(row.arguments);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "brimlet-host: " + row.error + "\n");
  EXPECT_EQ(outcome.out, "");
}

const std::string runsExpected = "--runs: expected a whole number from 1 to 18446744073709551615, found ";
const std::string durationExpected = "--duration: expected a number of seconds from 0.000001 to 9000000000, found ";

INSTANTIATE_TEST_SUITE_P(
    Table, UsageErrors,
    testing::Values(UsageCase{"NoCommand", "", "A subcommand is required (see --help)"},
                    UsageCase{"NoModel", "check", "model is required (see --help)"},
                    UsageCase{"UnknownOption", "run m.json --fast",
                              "The following argument was not expected: --fast (see --help)"},
                    UsageCase{"ZeroRuns", "run m.json --runs 0", runsExpected + "\"0\""},
                    UsageCase{"NegativeRuns", "run m.json --runs -1", runsExpected + "\"-1\""},
                    UsageCase{"RunsWithAnExponent", "run m.json --runs 1e999", runsExpected + "\"1e999\""},
                    UsageCase{"RunsBeyond64Bits", "run m.json --runs 18446744073709551616",
                              runsExpected + "\"18446744073709551616\""},
                    UsageCase{"RunsOf300Digits", "run m.json --runs " + std::string(300, '7'),
                              runsExpected + "\"" + std::string(40, '7') + "...\""},
                    UsageCase{"ZeroDuration", "run m.json --duration 0", durationExpected + "\"0\""},
                    UsageCase{"DurationNotANumber", "run m.json --duration nan", durationExpected + "\"nan\""},
                    UsageCase{"DurationBeyondDouble", "run m.json --duration 1e999", durationExpected + "\"1e999\""},
                    UsageCase{"DurationOf300Digits", "run m.json --duration " + std::string(300, '7'),
                              durationExpected + "\"" + std::string(40, '7') + "...\""},
                    UsageCase{"TimeNotATime", "run m.json --time yesterday",
                              "--time: expected an RFC 3339 UTC time or a count of nanoseconds, found \"yesterday\""},
                    UsageCase{"HelpOfNoCommand", "help nope",
                              "help: expected a command: run, check, list or help, found \"nope\""}),
    [](const auto& instance) { return instance.param.name; });

// A summary without the wall-clock time it was taken at.
std::string withoutSummaryTime(const std::string& text) {
  return std::regex_replace(text, std::regex(R"( \(at [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z\))"), "");
}

// The lines of standard error after the start line, which every run begins
// with.
std::vector<std::string> linesAfterTheStart(const std::string& err, const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text(err);
  std::string line;
  std::getline(text, line);
  EXPECT_EQ(line.rfind("running " + path, 0), 0u) << err;
  while (std::getline(text, line)) lines.push_back(line);
  return lines;
}

struct FailedRunsCase {
  const char* name;
  int runs;
  int reported;  // failure lines: the same failure again is not reported
  const char* summary;
};

class FailedRuns : public testing::TestWithParam<FailedRunsCase> {};

TEST_P(FailedRuns, GoToStandardErrorAndTheSummaryToStandardOutput) {
  const auto& row = GetParam();
  std::string path = writeModel("failing.json", telegrafModel(R"("tasks": {"send": {"period": 1}},)"));
  auto outcome = runHostApart("run '" + path + "' --time 0 --runs " + std::to_string(row.runs));
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(withoutSummaryTime(outcome.out), std::string(row.summary) + "\n");
  std::vector<std::string> failures;
  for (const std::string& line : linesAfterTheStart(outcome.err, path))
    failures.push_back(line.substr(0, line.find(": ") + 2));
  std::vector<std::string> expected;
  for (int k = 0; k < row.reported; ++k)
    expected.push_back("1970-01-01T00:00:0" + std::to_string(k) + ".0000000Z db/w send: ");
  EXPECT_EQ(failures, expected) << outcome.err;
}

TEST(Runner, FoldsAFailureThatRepeatsButForHowMuchIsKept) {
  // Each run keeps another 2 kB line: the failure's tail grows, the failure
  // is the same. The new message shows at once when the failure changes.
  const std::string text(2000, 'x');
  std::string path = writeModel("kept-growing.json",
                                R"({"plugins": ["InfluxDbClient"],
  "elements": {"e": {"s": {"type": "string", "value": ")" +
                                    text + R"("}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://127.0.0.1:1", "target": "Telegraf",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 1}},
      "retain": {"bytes": 1000000, "seconds": 3600},
      "recordGroups": [{"measurements": {"m": "e"}, "fields": {"s": "s"}}]}]}]}
)");
  auto outcome = runHostApart("run '" + path + "' --time 0 --runs 3");
  EXPECT_EQ(outcome.status, 3);
  const std::vector<std::string> lines = linesAfterTheStart(outcome.err, path);
  ASSERT_EQ(lines.size(), 2u) << outcome.err;
  EXPECT_NE(lines[0].find("; 1 line kept (3 kB kept in all)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "db/w: 3 kept lines discarded at stop");
  EXPECT_EQ(withoutSummaryTime(outcome.out),
            "summary: db/w send: 3 runs, 3 failed, 0 skipped, the same failure 2 more times since the last summary\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedRuns,
    testing::Values(FailedRunsCase{"One", 1, 1, "summary: db/w send: 1 run, 1 failed, 0 skipped"},
                    FailedRunsCase{"Two", 2, 1,
                                   "summary: db/w send: 2 runs, 2 failed, 0 skipped, the same failure 1 more time "
                                   "since the last summary"},
                    FailedRunsCase{"Three", 3, 1,
                                   "summary: db/w send: 3 runs, 3 failed, 0 skipped, the same failure 2 more times "
                                   "since the last summary"}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace

namespace {

TEST(Runner, StartLineNamesWhereEachWriteRequestPostsWithoutCredentials) {
  std::string path = writeModel("start-line.json", R"({"plugins": ["InfluxDbClient"],
  "elements": {"e": {"v": {"type": "int64", "value": 1}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://ops:pa55@127.0.0.1:1",
    "target": "InfluxDB", "bucket": "plant", "organization": "lab", "token": "s3cret-token",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 1}},
      "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]},
      {"class": "WriteRequest", "name": "x", "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]},
    {"provider": "InfluxDB", "class": "Client", "name": "agent", "URL": "http://127.0.0.1:2", "target": "Telegraf",
    "subservices": [{"class": "WriteRequest", "name": "y", "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]}]})");
  auto outcome = runHostApart("run '" + path + "' --runs 1 --time 0");
  std::istringstream err(outcome.err);
  std::string start;
  std::getline(err, start);
  EXPECT_EQ(start, "running " + path +
                       ": db/w posts to http://ops:***@127.0.0.1:1/api/v2/write?bucket=plant&org=lab, db/x posts to "
                       "http://ops:***@127.0.0.1:1/api/v2/write?bucket=plant&org=lab, agent/y posts to "
                       "http://127.0.0.1:2/telegraf; Ctrl-C stops");
  for (const char* secret : {"pa55", "s3cret"}) EXPECT_EQ(outcome.err.find(secret), std::string::npos) << secret;
}

TEST(Runner, CheckWarnsOfATagKeyThatIsAlsoAFieldKeyAndPasses) {
  std::string path = writeModel("tag-and-field.json", R"({"plugins": ["InfluxDbClient"],
  "elements": {"e": {"v": {"type": "int64", "value": 1}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://127.0.0.1:1", "target": "Telegraf",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 1}},
      "recordGroups": [{"measurements": {"m": "e"}, "tags": {"v": "v"}, "fields": {"v": "v"}}]}]}]})");
  auto outcome = runHostApart("check '" + path + "'");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "warning: " + path +
                             ":5:89: field key \"v\" of InfluxDB write request record Group is also one of its tag "
                             "keys: InfluxDB 3 refuses such lines\n");
}

TEST(Runner, SaysWhenAFailingTaskRunsAgain) {
  // Every second run posts, to a port nobody listens on: runs 2 and 4 fail.
  std::string path = writeModel("recovering.json", telegrafModel(R"("tasks": {"send": {"period": 1}},
      "batchSize": {"loops": 2},)"));
  auto outcome = runHostApart("run '" + path + "' --time 0 --runs 5");
  EXPECT_EQ(outcome.status, 3);
  std::vector<std::string> lines;
  for (const std::string& line : linesAfterTheStart(outcome.err, path)) {
    const std::size_t message = line.find(": ", 30);
    lines.push_back(message == std::string::npos ? line : line.substr(0, message + 2));
  }
  // The fifth run's line is pending when the runs end: discarded, and said.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "1970-01-01T00:00:01.0000000Z db/w send: ", "1970-01-01T00:00:02.0000000Z db/w send: ",
                       "1970-01-01T00:00:03.0000000Z db/w send: ", "1970-01-01T00:00:04.0000000Z db/w send: ",
                       "db/w: 1 pending line discarded at stop"}))
      << outcome.err;
  EXPECT_NE(outcome.err.find("1970-01-01T00:00:02.0000000Z db/w send: running again after 1 failed run\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(withoutSummaryTime(outcome.out), "summary: db/w send: 5 runs, 2 failed, 0 skipped\n");
}

TEST(Runner, CountsAndReportsPeriodsSkippedAfterARunThatOverran) {
  // The first post waits its whole 5 seconds for an endpoint that never
  // answers: the task, due every second, misses four periods.
  testing_support::SilentListener silent;
  std::string path =
      writeModel("overrunning.json",
                 R"({"plugins": ["InfluxDbClient"], "elements": {"e": {"v": {"type": "int64", "value": 1}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://127.0.0.1:)" +
                     std::to_string(silent.port()) + R"(", "target": "Telegraf",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 1}},
      "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]}]})");
  auto outcome = runHostApart("run '" + path + "' --runs 2");
  EXPECT_EQ(outcome.status, 3);
  EXPECT_NE(outcome.err.find(" db/w send: skipped "), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(" periods after a run that overran\n"), std::string::npos) << outcome.err;
  std::smatch counts;
  std::string summary = withoutSummaryTime(outcome.out);
  ASSERT_TRUE(std::regex_match(
      summary, counts,
      std::regex(
          R"(summary: db/w send: 2 runs, 2 failed, ([0-9]+) skipped(, the same failure 1 more time since the last summary)?\n)")))
      << outcome.out;
  EXPECT_GE(std::stoi(counts[1]), 3);  // 4 or 5, as the second falls
}

}  // namespace

namespace {

TEST(Runner, ErrorExcerptsNeverShowCredentials) {
  struct {
    const char* line;     // the model's second line, as written
    const char* spot;     // where the error is in it
    const char* masked;   // the line as the report shows it
    const char* shownAt;  // where the caret stands in that
    const char* message;
  } const rows[] = {
      {R"( "services": [{"provider": "InfluxDB", "class": "Client", "token": "s3cr\"et", "URL": "http://u:pw@db/x", "target": "influxdb"}]})",
       "\"influxdb",
       R"( "services": [{"provider": "InfluxDB", "class": "Client", "token": "****", "URL": "http://u:****@db/x", "target": "influxdb"}]})",
       "\"influxdb", "unknown target type \"influxdb\" for InfluxDB client"},
      // The caret on a secret stands on its mask.
      {R"( "services": [{"provider": "InfluxDB", "class": "Client", "URL": "http://db", "target": "Telegraf", "username": "u", "password" : "p\n"}]})",
       "\"p\\n",
       R"( "services": [{"provider": "InfluxDB", "class": "Client", "URL": "http://db", "target": "Telegraf", "username": "u", "password" : "****"}]})",
       "\"****", "password for InfluxDB client holds a control character"},
  };
  for (const auto& row : rows) {
    std::string path =
        writeModel("secret.json", std::string("{\"plugins\": [\"InfluxDbClient\"],\n") + row.line + "\n");
    auto outcome = runHostApart("check '" + path + "'");
    std::string masked = row.masked;
    EXPECT_EQ(outcome.err, path + ":2:" + std::to_string(std::string(row.line).find(row.spot) + 1) + ": " +
                               row.message + "\n    " + masked + "\n    " + std::string(masked.find(row.shownAt), ' ') +
                               "^\n");
    for (const char* secret : {"s3cr", "pw@", "p\\n"}) EXPECT_EQ(outcome.err.find(secret), std::string::npos) << secret;
  }
}

}  // namespace

namespace {

TEST(Runner, PrintShowsEveryPostInsteadOfSendingIt) {
  // The configured endpoint does not exist: a dry run never goes there.
  std::string path = writeModel("dry-run.json", R"({"plugins": ["InfluxDbClient"],
  "elements": {"e": {"v": {"type": "int64", "counter": {"start": 1}}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "https://db.invalid:8086",
    "target": "InfluxDB", "bucket": "plant", "organization": "lab", "token": "s3cret-token",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 1}},
      "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]}]})");
  auto outcome = runHostApart("run '" + path + "' --print --runs 2 --time 0");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The start line names the sink, where the posts go instead.
  EXPECT_TRUE(std::regex_match(
      outcome.err,
      std::regex("running " + std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                 R"(: db/w posts to http://127\.0\.0\.1:[0-9]+/api/v2/write\?bucket=plant&org=lab; Ctrl-C stops\n)")))
      << outcome.err;
  std::string posts = outcome.out.substr(0, outcome.out.find("summary: "));
  // One post per run, each with its request line, headers and lines.
  std::size_t first = posts.find("POST /api/v2/write?bucket=plant&org=lab\n");
  ASSERT_NE(first, std::string::npos) << posts;
  EXPECT_NE(posts.find("POST /api/v2/write?bucket=plant&org=lab\n", first + 1), std::string::npos) << posts;
  for (const char* part : {"Authorization: Token ****\n", "Content-Encoding: gzip\n", "Content-Type: data-binary\n",
                           "\nm v=1i 0\n", "\nm v=2i 1000000000\n"})
    EXPECT_NE(posts.find(part), std::string::npos) << part << " in " << posts;
  EXPECT_EQ(outcome.out.find("s3cret"), std::string::npos) << outcome.out;
  EXPECT_EQ(withoutSummaryTime(outcome.out.substr(outcome.out.find("summary: "))),
            "summary: db/w send: 2 runs, 0 failed, 0 skipped\n");
}

TEST(Runner, PrintReadsEveryGzipMemberOfAPost) {
  // With "retain" and "statistics" every post is two members at least: the
  // batch's and the statistics line's.
  std::string path = writeModel("dry-members.json", telegrafModel(R"("tasks": {"send": {"period": 1}},
      "retain": {"bytes": 100000, "seconds": 3600}, "statistics": "delivery",)"));
  auto outcome = runHostApart("run '" + path + "' --print --runs 2 --time 0");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::string posts = outcome.out.substr(0, outcome.out.find("summary: "));
  for (const char* part : {"\n\nm v=1i 0\ndelivery,client=db,", "\n\nm v=1i 1000000000\ndelivery,client=db,"})
    EXPECT_NE(posts.find(part), std::string::npos) << part << " in " << posts;
  EXPECT_EQ(withoutSummaryTime(outcome.out.substr(outcome.out.find("summary: "))),
            "summary: db/w send: 2 runs, 0 failed, 0 skipped\n");
}

}  // namespace

namespace {

TEST(Runner, VersionNamesTheRunnerAndTheLibrariesItRunsWith) {
  auto outcome = runHostApart("--version");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(
      outcome.out, parts,
      std::regex(R"(brimlet-host [0-9]+\.[0-9]+\.[0-9]+ \(libcurl [0-9]+\.[0-9]+\.[0-9]+[^ ,]*( with [^ ,]+)?, )"
                 R"(zlib ([^ ,]+), libdeflate ([^ ,]+)\)\n)")))
      << outcome.out;
  // The same zlib as this program loads, the libdeflate both were built with.
  EXPECT_EQ(parts[2], zlibVersion());
  EXPECT_EQ(parts[3], LIBDEFLATE_VERSION_STRING);
}

struct HelpCase {
  const char* name;
  std::string arguments;
  std::string sameAs;  // the arguments whose output it repeats
};

class HelpCommand : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpCommand, PrintsWhatTheHelpOptionPrints) {
  const auto& row = GetParam();
  auto help = runHostApart(row.arguments);
  auto option = runHostApart(row.sameAs);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(option.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_NE(help.out.find("Usage: "), std::string::npos) << help.out;
  EXPECT_EQ(help.out, option.out);
}

INSTANTIATE_TEST_SUITE_P(Table, HelpCommand,
                         testing::Values(HelpCase{"OfTheProgram", "help", "--help"},
                                         HelpCase{"OfRun", "help run", "run --help"},
                                         HelpCase{"OfCheck", "help check", "check --help"},
                                         HelpCase{"OfList", "help list", "list --help"}),
                         [](const auto& instance) { return instance.param.name; });

}  // namespace

namespace {

TEST(Runner, CheckConnectSaysPerWriteRequestWhetherItsEndpointTakesAWrite) {
  testing_support::RecordingServer accepting;
  testing_support::RecordingServer refusing;
  refusing.answer(401, R"({"code":"unauthorized","message":"unauthorized access"})");
  std::string path = writeModel("connect.json", R"({"plugins": ["InfluxDbClient"],
  "elements": {"e": {"v": {"type": "int64", "value": 1}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "good", "URL": ")" +
                                                    accepting.url() + R"(", "target": "InfluxDB",
    "bucket": "plant", "organization": "lab", "token": "t",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 1}},
      "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]},
    {"provider": "InfluxDB", "class": "Client", "name": "bad", "URL": ")" +
                                                    refusing.url() + R"(", "target": "Telegraf",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 1}},
      "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]}]})");
  auto outcome = runHostApart("check --connect '" + path + "'");
  EXPECT_EQ(outcome.status, 4) << outcome.err;
  EXPECT_EQ(outcome.out,
            path + ": 4 microservices, 2 tasks: ok\ngood/w: ok\nbad/w: InfluxDB server " + refusing.url() +
                R"( returned HTTP response code 401: {"code":"unauthorized","message":"unauthorized access"})"
                "\n");
  // An empty batch, which stores nothing: one gzip member of no lines.
  ASSERT_EQ(accepting.requests().size(), 1u);
  EXPECT_EQ(accepting.requests()[0].target, "/api/v2/write?bucket=plant&org=lab");
  EXPECT_EQ(accepting.requests()[0].body, "");
  EXPECT_EQ(accepting.requests()[0].header("Content-Encoding"), "gzip");
  // Without --connect nothing is posted.
  auto plain = runHostApart("check '" + path + "'");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(accepting.requests().size(), 1u);
}

}  // namespace

namespace {

TEST(Runner, CheckReportsTheErrorOfEveryMicroserviceEachAtItsPlace) {
  std::string path = writeModel("three-errors.json", R"({"plugins": ["InfluxDbClient"],
  "elements": {"e": {"v": {"type": "int64", "value": 1}}},
  "services": [
    {"provider": "InfluxDB", "class": "Client", "name": "a", "URL": "http://127.0.0.1:9", "target": "Telegraf", "colour": 1},
    {"provider": "InfluxDB", "class": "Client", "name": "b", "URL": "http://127.0.0.1:9", "target": "Telegraf",
     "subservices": [{"class": "WriteRequest", "name": "w", "batchSize": {"requests": 0},
       "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]},
    {"provider": "InfluxDB", "class": "Client", "name": "c", "URL": "ftp://x", "target": "Telegraf"}]})");
  auto outcome = runHostApart("check '" + path + "'");
  EXPECT_EQ(outcome.status, 1);
  std::vector<std::string> firstLines;
  std::istringstream err(outcome.err);
  for (std::string line; std::getline(err, line);)
    if (line.rfind(path, 0) == 0 || line.find(" errors") != std::string::npos) firstLines.push_back(line);
  EXPECT_EQ(firstLines, (std::vector<std::string>{path + ":4:113: unknown parameter \"colour\"",
                                                  path + ":6:87: batch requests can not be zero or negative number",
                                                  path + ":8:69: URL for InfluxDB client must begin with http:// or "
                                                         "https://",
                                                  "3 errors"}))
      << outcome.err;
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Every file under `folder` with its mode and contents, to tell whether
// anything there changed.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string& kept = files[entry.path().lexically_relative(folder).string()];
    kept = std::to_string(static_cast<unsigned>(entry.symlink_status().permissions())) + " ";
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    kept.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return files;
}

// A client at `url` whose write request "w" runs every second and keeps
// failed posts in `directory`.
std::string spoolingModel(const std::string& url, const std::string& directory) {
  return R"({"plugins": ["InfluxDbClient"],
  "elements": {"e": {"v": {"type": "int64", "value": 1}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": ")" +
         url + R"(", "target": "Telegraf",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 1}},
      "retain": {"bytes": 100000, "seconds": 3600, "directory": ")" +
         directory + R"("},
      "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]}]}
)";
}

TEST(Runner, CheckAndDryRunBesideARunnerLeaveItsSpoolAsItWas) {
  const std::string path =
      writeModel("beside.json",
                 spoolingModel("http://127.0.0.1:" + std::to_string(testing_support::refusedPort()), "spool-beside/w"));
  const fs::path directory = fs::path(path).parent_path() / "spool-beside" / "w";
  fs::remove_all(directory.parent_path());
  auto failing = runHostApart("run '" + path + "' --runs 3 --time 0");
  ASSERT_EQ(failing.status, 3) << failing.err;
  // The runner of the model holds the spool's lock meanwhile.
  int lock = open((directory / "lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  const auto before = filesUnder(directory.parent_path());
  const std::string holds = "db/w: spool directory \"" + directory.string() +
                            "\" holds 3 lines (45 bytes) from 1970-01-01T00:00:00Z on; left there, not sent\n";

  auto check = runHostApart("check '" + path + "'");
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, path + ": 2 microservices, 1 task: ok\n");
  EXPECT_EQ(check.err, holds);

  auto dry = runHostApart("run '" + path + "' --print --runs 1 --time 1970-01-01T00:00:10Z");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.err.find(holds), std::string::npos) << dry.err;
  std::string posts = dry.out.substr(0, dry.out.find("summary: "));
  EXPECT_NE(posts.find("\n\nm v=1i 10000000000\n"), std::string::npos) << posts;
  EXPECT_EQ(posts.find("m v=1i 0\n"), std::string::npos) << "a kept line was posted: " << posts;

  EXPECT_EQ(filesUnder(directory.parent_path()), before);
  close(lock);
  // So the real run still finds every kept line, and sends it first.
  testing_support::RecordingServer server;
  const std::string real = writeModel("beside-real.json", spoolingModel(server.url(), "spool-beside/w"));
  auto run = runHostApart("run '" + real + "' --runs 1 --time 1970-01-01T00:00:20Z");
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "m v=1i 0\nm v=1i 1000000000\nm v=1i 2000000000\nm v=1i 20000000000\n");
  fs::remove_all(directory.parent_path());
}

TEST(Runner, CheckRefusesASpoolDirectoryThatARunCouldNotUseAtItsPlace) {
  const fs::path folder = fs::path(testing_support::modelFolder) / "spool-link";
  fs::remove_all(folder);
  fs::create_directories(folder / "real");
  fs::create_directory_symlink(folder / "real", folder / "w");
  testing_support::RecordingServer server;
  const std::string path = writeModel("spool-link.json", spoolingModel(server.url(), "spool-link/w"));
  const std::string shown = (folder / "w").string();
  const std::string line = R"(      "retain": {"bytes": 100000, "seconds": 3600, "directory": "spool-link/w"},)";
  const std::size_t column = line.find("\"spool-link/w\"");
  const std::string report = path + ":5:" + std::to_string(column + 1) + ": retain directory \"" + shown +
                             "\" is a symbolic link, which is not followed\n    " + line + "\n    " +
                             std::string(column, ' ') + "^\n";
  for (const char* command : {"check '@'", "run '@' --print --runs 1 --time 0"}) {
    auto refused = runHostApart(withPath(command, path));
    EXPECT_EQ(refused.status, 1) << command;
    EXPECT_EQ(refused.err, report) << command;
  }
  // A run starts all the same, keeping the lines in memory.
  auto run = runHostApart("run '" + path + "' --runs 1 --time 0");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("db/w: cannot open spool directory \"" + shown + "\" (a symbolic link is not followed): "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(fs::is_empty(folder / "real"));
  fs::remove_all(folder);
}

}  // namespace

namespace {

// A write request posting in the background, its task due every 0.1 s,
// kept lines spooled in `directory`.
std::string backgroundModel(const std::string& url, const std::string& directory) {
  return R"({"plugins": ["InfluxDbClient"], "elements": {"e": {"v": {"type": "int64", "counter": {"start": 1, "step": 1}}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": ")" +
         url + R"(", "target": "Telegraf",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 0.1}},
      "retain": {"bytes": 1000000, "seconds": 3600, "directory": ")" +
         directory + R"("}, "postInBackground": true,
      "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]}]}
)";
}

TEST(Runner, PostingInTheBackgroundSamplesOnWhileTheServerNeverAnswersAndKeepsEveryLine) {
  // The first post waits its whole 5 seconds for an endpoint that never
  // answers; the runs go on meanwhile (in the task's own thread they would
  // all be skipped). The stop waits for that post and says how it failed.
  const fs::path directory = fs::path(testing_support::modelFolder) / "spool-background";
  fs::remove_all(directory);
  testing_support::SilentListener silent;
  const std::string path = writeModel(
      "background.json", backgroundModel("http://127.0.0.1:" + std::to_string(silent.port()), "spool-background"));
  auto outcome = runHostApart("run '" + path + "' --duration 3");
  EXPECT_EQ(outcome.status, 3) << outcome.err;
  std::smatch counts;
  const std::string summary = withoutSummaryTime(outcome.out);
  ASSERT_TRUE(
      std::regex_match(summary, counts, std::regex(R"(summary: db/w send: 30 runs, 0 failed, ([0-9]+) skipped\n)")))
      << outcome.out;
  EXPECT_LE(std::stoi(counts[1]), 5) << "a run waited on a post";  // not a timing: each would wait 5 s
  EXPECT_NE(outcome.err.find(" db/w: could not send InfluxDB write request to http://127.0.0.1:"), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("Timeout was reached"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(" at stop\n"), std::string::npos) << outcome.err;

  // The next start sends every line the runs wrote, each once, in order.
  testing_support::RecordingServer server;
  const std::string again = writeModel("background-again.json", backgroundModel(server.url(), "spool-background"));
  auto restarted = runHostApart("run '" + again + "' --runs 1 --time 1970-01-01T00:00:20Z");
  EXPECT_EQ(restarted.status, 0) << restarted.err;
  std::string body;
  for (const auto& request : server.requests()) body += request.body;
  std::string expected;
  for (int v = 1; v <= 30; ++v) expected += "m v=" + std::to_string(v) + "i ";
  std::istringstream lines(body);
  std::string received;
  for (std::string line; std::getline(lines, line);) received += line.substr(0, line.rfind(' ') + 1);
  EXPECT_EQ(received, expected + "m v=1i ") << body;
  fs::remove_all(directory);
}

}  // namespace

namespace {

TEST(Runner, PostingInTheBackgroundToASlowServerSkipsNoPeriodAndStoresEveryLineOnceAcrossTheStop) {
  // Every answer takes 3 seconds: the runs hand their batches over and go
  // on; the stop waits for the post in flight, which lands, and spools the
  // rest for the next start.
  const fs::path directory = fs::path(testing_support::modelFolder) / "spool-slow";
  fs::remove_all(directory);
  testing_support::RecordingServer slow;
  slow.answerWith([](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    response.status = 204;
  });
  const std::string path = writeModel("slow.json", backgroundModel(slow.url(), "spool-slow"));
  auto outcome = runHostApart("run '" + path + "' --duration 4");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::smatch counts;
  const std::string summary = withoutSummaryTime(outcome.out);
  ASSERT_TRUE(
      std::regex_match(summary, counts, std::regex(R"(summary: db/w send: 40 runs, 0 failed, ([0-9]+) skipped\n)")))
      << outcome.out;
  EXPECT_LE(std::stoi(counts[1]), 5) << "a run waited on a post";  // each would wait 3 s

  testing_support::RecordingServer server;
  const std::string again = writeModel("slow-again.json", backgroundModel(server.url(), "spool-slow"));
  auto restarted = runHostApart("run '" + again + "' --runs 1 --time 1970-01-01T00:00:20Z");
  EXPECT_EQ(restarted.status, 0) << restarted.err;
  std::string body;
  for (const auto& request : slow.requests()) body += request.body;
  for (const auto& request : server.requests()) body += request.body;
  // The first runner's 40 lines and the restart's one, each once.
  std::map<std::string, int> seen;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) ++seen[line];
  EXPECT_EQ(seen.size(), 41u) << body;
  for (const auto& [line, times] : seen) EXPECT_EQ(times, 1) << line;
  fs::remove_all(directory);
}

}  // namespace

namespace {

struct WritePathCase {
  const char* name;
  const char* url;
  const char* suffix;  // the path the warning names; none: no warning
};

class WritePathInTheUrl : public testing::TestWithParam<WritePathCase> {};

TEST_P(WritePathInTheUrl, IsAWarningAtTheUrlAndTheCheckPasses) {
  const auto& row = GetParam();
  const std::string line =
      std::string(R"(  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": ")") + row.url +
      R"(", "target": "Telegraf",)";
  std::string path =
      writeModel(std::string("write-path-") + row.name + ".json",
                 R"({"plugins": ["InfluxDbClient"], "elements": {"e": {"v": {"type": "int64", "value": 1}}},
)" + line + R"(
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 1}},
      "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]}]})");
  auto outcome = runHostApart("check '" + path + "'");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  if (row.suffix == nullptr) {
    EXPECT_EQ(outcome.err, "");
    return;
  }
  EXPECT_EQ(outcome.err, "warning: " + path + ":2:" + std::to_string(line.find(row.url)) +
                             ": URL for InfluxDB client already ends in \"" + row.suffix +
                             "\": the client adds the write path itself\n");
}

INSTANTIATE_TEST_SUITE_P(Table, WritePathInTheUrl,
                         testing::Values(WritePathCase{"VersionTwo", "http://db:8086/api/v2/write", "/api/v2/write"},
                                         WritePathCase{"VersionOneWithSlash", "http://db:8086/write/", "/write"},
                                         WritePathCase{"TelegrafWithAQuery", "http://agent:8186/telegraf?x=1",
                                                       "/telegraf"},
                                         WritePathCase{"APrefixOfAProxy", "http://proxy/influx", nullptr}),
                         [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace

namespace {

// A port on 127.0.0.1 free a moment ago.
int freePort() {
  testing_support::ListeningSocket socket;
  return socket.port();
}

TEST(Runner, TheStatusFileIsReadByTheNodeExporterAndMatchesTheStatisticsLine) {
  const char* exporter = "/usr/bin/prometheus-node-exporter";
  if (access(exporter, X_OK) != 0) GTEST_SKIP() << exporter << " is not installed (scripts/install-deps.sh)";
  const fs::path folder = fs::path(testing_support::modelFolder) / "status-collector";
  fs::remove_all(folder);
  fs::create_directories(folder);
  testing_support::RecordingServer server;
  const std::string path = writeModel("status-file.json", R"({"plugins": ["InfluxDbClient"],
  "elements": {"e": {"v": {"type": "int64", "value": 1}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": ")" +
                                                              server.url() + R"(", "target": "Telegraf",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 1}},
      "statistics": "d", "statusFile": "status-collector/db.prom",
      "recordGroups": [{"measurements": {"m": "e"}, "fields": {"v": "v"}}]}]}]})");
  EXPECT_EQ(runHostApart("check '" + path + "'").status, 0);
  EXPECT_FALSE(fs::exists(folder / "db.prom")) << "a check never writes it";
  auto outcome = runHostApart("run '" + path + "' --runs 3 --time 0");
  ASSERT_EQ(outcome.status, 0) << outcome.err;

  // The collector, on loopback only, reading nothing but the folder.
  const int port = freePort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string listen = "--web.listen-address=" + address;
    const std::string directory = "--collector.textfile.directory=" + folder.string();
    execl(exporter, exporter, listen.c_str(), "--collector.disable-defaults", "--collector.textfile", directory.c_str(),
          "--log.level=error", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  httplib::Client client("127.0.0.1", port);
  std::string metrics;
  for (int attempt = 0; attempt < 100 && metrics.empty(); ++attempt) {  // at most 10 s
    if (auto answer = client.Get("/metrics"); answer && answer->status == 200) {
      metrics = answer->body;
    } else {
      usleep(100000);
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  ASSERT_FALSE(metrics.empty()) << "the node exporter did not answer at " << address;
  auto value = [&](const std::string& name) {
    const std::string key = "influxdb_writer_" + name + "{client=\"db\",write_request=\"w\"} ";
    const std::size_t at = metrics.find("\n" + key);
    EXPECT_NE(at, std::string::npos) << name << " missing:\n" << metrics;
    return at == std::string::npos ? -1.0 : std::stod(metrics.substr(at + 1 + key.size()));
  };
  // The last statistics line, in the last post: the state just before it,
  // which carries its run's one line.
  const std::string last = server.requests().back().body;
  const std::size_t at = last.find("d,client=db,");
  ASSERT_NE(at, std::string::npos) << last;
  auto field = [&](const std::string& name) {
    const std::size_t from = last.find(" " + name + "=", at) != std::string::npos ? last.find(" " + name + "=", at)
                                                                                  : last.find("," + name + "=", at);
    return std::stod(last.substr(from + name.size() + 2));
  };
  EXPECT_EQ(value("lines_written_total"), field("lines_written"));
  EXPECT_EQ(value("lines_posted_total"), field("lines_posted") + 1);
  EXPECT_EQ(value("lines_dropped_total"), field("lines_dropped"));
  EXPECT_EQ(value("lines_written_total"), 3);
  EXPECT_EQ(value("kept_lines"), 0);
  EXPECT_EQ(value("last_status"), 204);
  EXPECT_GT(value("last_success_timestamp_seconds"), 1.7e9);
  EXPECT_NE(metrics.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << metrics;
  fs::remove_all(folder);
}

}  // namespace
