// The durable queue end to end: write requests with "retain" against the real
// database server through outages. A runner killed during an outage and
// started again on its spool must leave every line of every failed run stored;
// a batch the server stored but whose answer was lost goes out again after a
// restart and is stored once; and a carry-over, a body of several gzip
// members, is stored whole on the version-2 path and on /telegraf.
//
// The database keeps one point per series and time, so "stored once" is read
// as: every run time the database holds has exactly the lines one run writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brimlet/process/execution_context.h"
#include "host_runner.h"
#include "json_text.h"
#include "model.h"
#include "model_text.h"
#include "shared_database.h"
#include "spool_on_disk.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

using e2e::influx;
using e2e::influxClient;
using e2e::modelText;
using e2e::Point;
using e2e::points;
using testing_support::runHost;
using testing_support::writeModel;

std::string json(const std::string& text) { return testing_support::jsonString(text); }

// An empty folder of the test's own under the model folder.
std::string freshFolder(const std::string& name) {
  std::string folder = std::string(TEST_MODEL_DIR) + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A write request "w" whose every run writes `lines` lines, one to each of the
// measurements PREFIX0, PREFIX1, ..., with "retain" given by `retain` (the
// members of its object) and the statistics line in `statistics`.
std::string keepingRequest(const std::string& prefix, int lines, double period, const std::string& retain,
                           const std::string& statistics) {
  std::string measurements;
  for (int i = 0; i < lines; ++i) measurements += (i ? ", " : "") + json(prefix + std::to_string(i)) + R"(: "e")";
  return R"({"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": )" + std::to_string(period) +
         R"(}}, "retain": {)" + retain + R"(}, "statistics": )" + json(statistics) +
         R"(, "recordGroups": [{"measurements": {)" + measurements + R"(}, "fields": {"v": "v"}}]})";
}

const std::string counterElement = R"({"e": {"v": {"type": "int64", "counter": {"start": 1}}}})";

// A model of one InfluxDB client writing into `database`, its request keeping
// failed posts' batches in the spool `directory`.
std::string spoolModel(const std::string& database, int lines, double period, const std::string& directory) {
  return modelText(
      counterElement, influxClient(influx->url(), database),
      keepingRequest("q", lines, period, R"("bytes": 64000000, "seconds": 3600, "directory": )" + json(directory),
                     "delivery"));
}

// The database server out of reach (both servers stopped: connections are
// refused) for as long as this lives or until end(); a failed assertion
// cannot leave it stopped for the tests that follow.
class Outage {
 public:
  Outage() { influx->stop(); }
  Outage(const Outage&) = delete;
  Outage& operator=(const Outage&) = delete;
  ~Outage() {
    if (!ended_) influx->start();
  }
  void end() {
    ended_ = true;
    influx->start();
  }

 private:
  bool ended_ = false;
};

// Polls `condition` every 50 ms for at most `limit`.
bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The runner as a child process of the test, so that it can be killed as a
// crash kills it (SIGKILL: nothing runs on the way out). Its standard output
// and error go to files in the test folder. Every wait is bounded; a runner
// still running when this goes is killed.
class RunnerProcess {
 public:
  RunnerProcess(const std::string& name, const std::vector<std::string>& arguments)
      : outPath_(std::string(TEST_MODEL_DIR) + "/" + name + ".out"),
        errPath_(std::string(TEST_MODEL_DIR) + "/" + name + ".err") {
    std::vector<std::string> words{testing_support::hostProgram};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + words[0]);
  }
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;
  ~RunnerProcess() { kill(); }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Its exit status once it has ended by itself within `limit`; otherwise it
  // is killed and -1 returned.
  int wait(std::chrono::milliseconds limit) {
    int status = 0;
    bool ended = eventually(limit, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) {
      kill();
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string out() const { return fileText(outPath_); }
  std::string err() const { return fileText(errPath_); }

 private:
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
};

std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A run's time as the runner prints it ("2026-12-13T06:00:00.1000000Z", UTC,
// seven digits of fraction) in nanoseconds since 1970; -1 for other text.
std::int64_t nanosecondsOf(const std::string& text) {
  std::tm parts{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (rest == nullptr || std::string(rest).size() != 9 || rest[0] != '.' || rest[8] != 'Z') return -1;
  return static_cast<std::int64_t>(timegm(&parts)) * 1'000'000'000 + std::stoll(std::string(rest + 1, 7)) * 100;
}

// What the runner reported of task "db/w send" on standard error.
struct RunReports {
  std::set<std::int64_t> failed;          // the times of failed runs
  std::map<std::int64_t, int> skippedAt;  // periods skipped before the run at that time
};

RunReports runReports(const std::string& err) {
  static const std::regex report(R"(^(\S+) db/w send: (.*)$)");
  static const std::regex skipped(R"(^skipped (\d+) periods? after a run that overran$)");
  RunReports reports;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    std::smatch count;
    if (!std::regex_match(line, match, report)) continue;
    const std::string what = match[2];
    const std::int64_t time = nanosecondsOf(match[1]);
    if (std::regex_match(what, count, skipped)) {
      reports.skippedAt[time] += std::stoi(count[1]);
    } else if (!what.starts_with("running again after ")) {
      reports.failed.insert(time);
    }
  }
  return reports;
}

// How many lines of the measurements PREFIX0, PREFIX1, ... the database
// holds at each time.
std::map<std::int64_t, int> linesByTime(const std::string& database, const std::string& prefix = "q") {
  std::map<std::int64_t, int> lines;
  for (const auto& point : points(database, "SELECT \"v\" FROM /^" + prefix + "[0-9]+$/"))
    ++lines[std::stoll(point.at("time"))];
  return lines;
}

// The statistics lines in `measurement`, by time.
std::map<std::int64_t, Point> statisticsByTime(const std::string& database, const std::string& measurement) {
  std::map<std::int64_t, Point> lines;
  for (const auto& point : points(database, "SELECT * FROM " + json(measurement)))
    lines[std::stoll(point.at("time"))] = point;
  return lines;
}

std::uint64_t storedRunsOfFirstMeasurement(const std::string& database) {
  auto found = points(database, R"(SELECT count("v") FROM "q0")");
  return found.empty() ? 0 : std::stoull(found[0].at("count"));
}

// The number of lines the runner's spool notice for `directory` names (0
// when there is none).
std::uint64_t announcedLines(const std::string& err, const std::string& directory) {
  static const std::regex rest(
      R"(^(\d+) lines \(\d+ bytes\) from \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ on; they are sent first\n)");
  const std::string head = "db/w: spool directory \"" + directory + "\" holds ";
  const auto at = err.find(head);
  if (at == std::string::npos) return 0;
  const std::string tail = err.substr(at + head.size());
  std::smatch match;
  return std::regex_search(tail, match, rest) ? std::stoull(match[1]) : 0;
}

// The runs of the runner's last summary of "db/w send", or nothing.
std::optional<std::uint64_t> summaryRuns(const std::string& out) {
  static const std::regex summary(R"(db/w send: (\d+) runs?, \d+ failed, \d+ skipped)");
  std::optional<std::uint64_t> runs;
  for (std::sregex_iterator it(out.begin(), out.end(), summary), end; it != end; ++it) runs = std::stoull((*it)[1]);
  return runs;
}

// The batches the spool still holds to send.
std::size_t liveBatches(const std::string& directory) { return testing_support::liveSpoolBatches(directory).size(); }

constexpr int linesPerRun = 200;
constexpr std::int64_t periodNanoseconds = 100'000'000;

// The runner writes 200 lines every 0.1 s with a spool; the server goes out
// of reach; the runner is killed (SIGKILL) during the outage and started again
// on the same model; then the server comes back.
TEST(DurableQueue, RunnerKilledDuringAnOutageStoresEveryFailedRunAfterItsRestart) {
  const std::string database = "spool_restart";
  influx->createDatabase(database);
  const std::string spool = freshFolder("spool-restart") + "/spool";
  const std::string path = writeModel("spool_restart.json", spoolModel(database, linesPerRun, 0.1, spool));

  RunnerProcess first("spool-restart-first", {"run", path, "--duration", "30"});
  ASSERT_TRUE(eventually(15s, [&] { return storedRunsOfFirstMeasurement(database) >= 5; })) << first.err();
  std::int64_t killedAt = 0;
  std::int64_t restartedAt = 0;
  std::string firstErr;
  std::uint64_t announced = 0;
  std::optional<RunnerProcess> second;
  {
    Outage outage;
    // Some runs fail (the runner may report a repeated failure only once),
    // then the runner dies.
    ASSERT_TRUE(eventually(10s, [&] { return !runReports(first.err()).failed.empty(); })) << first.err();
    std::this_thread::sleep_for(1s);
    first.kill();
    killedAt = nowNanoseconds();
    firstErr = first.err();

    restartedAt = nowNanoseconds();
    second.emplace("spool-restart-second", std::vector<std::string>{"run", path, "--duration", "8"});
    // The batches of the first runner are read back at start; the second
    // runner's own runs fail too until the server is back.
    ASSERT_TRUE(eventually(10s, [&] { return announcedLines(second->err(), spool) > 0; })) << second->err();
    ASSERT_TRUE(eventually(10s, [&] { return !runReports(second->err()).failed.empty(); })) << second->err();
    announced = announcedLines(second->err(), spool);
    outage.end();
  }
  const int status = second->wait(30s);
  const std::string secondErr = second->err();
  const std::string secondOut = second->out();
  EXPECT_EQ(status, 3) << secondErr << secondOut;
  EXPECT_NE(secondErr.find("running again after "), std::string::npos) << secondErr;
  EXPECT_EQ(announced % linesPerRun, 0u) << announced;

  const RunReports before = runReports(firstErr);
  const RunReports after = runReports(secondErr);
  const auto stored = linesByTime(database);
  // Every run the database holds is whole: its 200 lines at its time.
  for (const auto& [time, lines] : stored) EXPECT_EQ(lines, linesPerRun) << "run at " << time;
  // Every run that reported its failure, before the kill and after the
  // restart, is among them.
  for (const auto& failures : {before.failed, after.failed})
    for (std::int64_t time : failures) EXPECT_TRUE(stored.count(time)) << "failed run at " << time << " is missing";

  // The first runner's runs are stored without a gap up to the last one
  // stored, but for the periods it skipped; that last one is no older than
  // the last failed run it reported (a run cut short by the kill may be lost:
  // it reported nothing).
  std::vector<std::int64_t> firstRuns;
  std::vector<std::int64_t> secondRuns;
  for (const auto& [time, lines] : stored) (time < killedAt ? firstRuns : secondRuns).push_back(time);
  ASSERT_FALSE(firstRuns.empty());
  int skippedBefore = 0;
  for (const auto& [time, periods] : before.skippedAt)
    if (time <= firstRuns.back()) skippedBefore += periods;
  EXPECT_EQ((firstRuns.back() - firstRuns.front()) / periodNanoseconds + 1,
            static_cast<std::int64_t>(firstRuns.size()) + skippedBefore);
  ASSERT_FALSE(before.failed.empty());
  EXPECT_GE(firstRuns.back(), *before.failed.rbegin());
  EXPECT_LT(killedAt - firstRuns.back(), 2'000'000'000) << "the first runner's last runs are missing";
  // Every run of the second runner wrote lines, and each is stored.
  ASSERT_FALSE(secondRuns.empty());
  EXPECT_GE(secondRuns.front(), restartedAt);
  auto runs = summaryRuns(secondOut);
  ASSERT_TRUE(runs) << secondOut;
  EXPECT_EQ(secondRuns.size(), *runs) << secondOut;

  // What the second runner found on disk is counted in its statistics, and
  // nothing was dropped.
  auto statistics = points(database, R"(SELECT max("lines_recovered") AS recovered, max("lines_dropped") AS dropped, )"
                                     R"(max("spool_errors") AS errors FROM "delivery")");
  ASSERT_EQ(statistics.size(), 1u);
  EXPECT_EQ(statistics[0].at("recovered"), std::to_string(announced));
  EXPECT_EQ(statistics[0].at("dropped"), "0");
  EXPECT_EQ(statistics[0].at("errors"), "0");
  // Everything went out: the log has started over.
  EXPECT_EQ(liveBatches(spool), 0u);
  RecordProperty("runs_before_kill", static_cast<int>(firstRuns.size()));
  RecordProperty("lines_recovered", static_cast<int>(announced));
  std::cout << "[ measured ] " << firstRuns.size() << " runs before the kill (" << before.failed.size() << " failed), "
            << secondRuns.size() << " after the restart (" << after.failed.size() << " failed); " << announced
            << " lines recovered from the spool\n";
}

constexpr int resentLines = 20;

// The server stores a batch but its answer never reaches the runner (a crash
// in between), so the spool still holds the batch at the next start: it goes
// out again and the database still holds each of its points once. Made
// deterministic by copying the spool of an outage before its batches went out.
TEST(DurableQueue, BatchStoredButUnansweredGoesOutAgainAfterRestartAndIsStoredOnce) {
  const std::string database = "spool_resent";
  influx->createDatabase(database);
  const std::string folder = freshFolder("spool-resent");
  const std::string spool = folder + "/spool";
  const std::string unanswered = folder + "/unanswered";
  const std::string path = writeModel("spool_resent.json", spoolModel(database, resentLines, 1, spool));
  auto runAt = [&](const std::string& time, int runs) {
    return runHost("run '" + path + "' --time " + time + " --runs " + std::to_string(runs));
  };
  // The notice names the outage's first run as the oldest line.
  const std::string oldest = " from 2023-11-14T22:13:20Z on; they are sent first\n";

  {
    Outage outage;
    auto during = runAt("2023-11-14T22:13:20.1234567Z", 3);
    ASSERT_EQ(during.status, 3) << during.output;
    EXPECT_NE(during.output.find("summary: db/w send: 3 runs, 3 failed, 0 skipped"), std::string::npos)
        << during.output;
  }
  // The spool as it is once its batches are written and before any answer.
  std::filesystem::copy(spool, unanswered, std::filesystem::copy_options::recursive);

  auto delivered = runAt("2023-11-14T22:13:30.1234567Z", 1);
  ASSERT_EQ(delivered.status, 0) << delivered.output;
  EXPECT_EQ(announcedLines(delivered.output, spool), 3u * resentLines) << delivered.output;
  EXPECT_NE(delivered.output.find(oldest), std::string::npos) << delivered.output;
  EXPECT_EQ(liveBatches(spool), 0u);

  // The answers are lost: the spool is back as it was before they came.
  std::filesystem::remove_all(spool);
  std::filesystem::copy(unanswered, spool, std::filesystem::copy_options::recursive);
  auto resent = runAt("2023-11-14T22:13:40.1234567Z", 2);
  ASSERT_EQ(resent.status, 0) << resent.output;
  EXPECT_EQ(announcedLines(resent.output, spool), 3u * resentLines) << resent.output;
  EXPECT_NE(resent.output.find(oldest), std::string::npos) << resent.output;
  EXPECT_EQ(liveBatches(spool), 0u);

  // Six runs, each stored once: three of the outage (posted twice), one and
  // two of the later starts.
  constexpr std::int64_t start = 1'700'000'000'123'456'700;
  constexpr std::int64_t second = 1'000'000'000;
  std::map<std::int64_t, int> expected;
  for (std::int64_t offset : {0, 1, 2, 10, 20, 21}) expected[start + offset * second] = resentLines;
  EXPECT_EQ(linesByTime(database), expected);

  // The first post after the second restart carried the 60 lines again, and
  // the server took them.
  auto statistics = statisticsByTime(database, "delivery");
  ASSERT_TRUE(statistics.count(start + 20 * second) && statistics.count(start + 21 * second));
  const Point& resending = statistics[start + 20 * second];
  EXPECT_EQ(resending.at("lines_recovered"), "60");
  EXPECT_EQ(resending.at("lines_retained"), "60");
  EXPECT_EQ(resending.at("lines_posted"), "0");
  const Point& next = statistics[start + 21 * second];
  EXPECT_EQ(next.at("lines_posted"), "80");
  EXPECT_EQ(next.at("lines_dropped"), "0");
}

// A write path and where its lines land.
struct WritePath {
  const char* name;
  const char* service;
  const char* database;
};

constexpr int carriedLines = 30;

// Two runs fail while the server is out of reach; the third run's post is the
// two kept gzip members, its own and the statistics line's: a body of four
// members, stored whole on both paths. The model runs in the test's process,
// run by run.
TEST(DurableQueue, CarryOverOfSeveralGzipMembersIsStoredWholeOnBothWritePaths) {
  const std::vector<WritePath> paths = {{"VersionTwoFront", "db/w", "carry_over"}, {"Telegraf", "agent/w", "telegraf"}};
  influx->createDatabase("carry_over");
  const std::string request =
      keepingRequest("carry", carriedLines, 1, R"("bytes": 1000000, "seconds": 3600)", "carry_delivery");
  const std::string path = writeModel(
      "carry_over.json", R"({"plugins": ["InfluxDbClient"], "elements": )" + counterElement +
                             R"(, "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", )" +
                             influxClient(influx->url(), "carry_over") + R"(, "subservices": [)" + request + "]}, " +
                             R"({"provider": "InfluxDB", "class": "Client", "name": "agent", "URL": )" +
                             json(influx->url()) + R"(, "target": "Telegraf", "subservices": [)" + request + "]}]}");
  brimlet::process::ModelOptions options;
  options.pluginFolder = PLUGIN_DIR;
  auto model = brimlet::process::Model::load(path, options);
  model->prepare();
  auto at = [](std::int64_t seconds) {
    return brimlet::process::ExecutionContext(brimlet::data::TimePoint(brimlet::data::Ticks(seconds * 10'000'000)));
  };
  {
    Outage outage;
    for (std::int64_t second : {1, 2}) {
      for (const auto& row : paths) {
        SCOPED_TRACE(row.name);
        auto& task = *model->service(row.service)->tasks.at(0).task;
        EXPECT_THROW(task.operational(at(second)), std::runtime_error);
      }
    }
  }
  for (const auto& row : paths) {
    SCOPED_TRACE(row.name);
    auto& task = *model->service(row.service)->tasks.at(0).task;
    EXPECT_NO_THROW(task.operational(at(3)));
    EXPECT_EQ(linesByTime(row.database, "carry"),
              (std::map<std::int64_t, int>{
                  {1'000'000'000, carriedLines}, {2'000'000'000, carriedLines}, {3'000'000'000, carriedLines}}));
    auto statistics = statisticsByTime(row.database, "carry_delivery");
    ASSERT_TRUE(statistics.count(3'000'000'000));
    EXPECT_EQ(statistics[3'000'000'000].at("lines_retained"), std::to_string(2 * carriedLines));
    EXPECT_EQ(statistics[3'000'000'000].at("posts_failed"), "2");
  }
}

}  // namespace
