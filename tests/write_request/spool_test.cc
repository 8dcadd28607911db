// Kept batches on disk: what survives a restart, what a torn or damaged log
// gives back, who may use a directory, and what happens when the disk fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "delivery/delivery.h"
#include "delivery/spool.h"
#include "delivery/spool_format.h"
#include "delivery_support.h"
#include "gunzip.h"
#include "named_rows.h"
#include "thrown.h"
#include "transport/gzip.h"

namespace {

using namespace brimlet::plugins::influxDbClient;
using testing_support::deliveryOptions;
using testing_support::messageOf;
using testing_support::Notices;
using testing_support::PrintTo;
namespace fs = std::filesystem;

constexpr std::int64_t second = 1000000000;

// Refuses every connection until told otherwise; keeps the texts it got.
class Server : public BodyPoster {
 public:
  PostAnswer post(const std::string& body) override {
    PostAnswer answer;
    if (down) {
      answer = PostAnswer::noAnswer("Couldn't connect to server");
      return answer;
    }
    texts.push_back(testing_support::gunzipMembers(body).value_or("(not gzip)"));
    answer.status = 204;
    return answer;
  }
  bool down = true;
  std::vector<std::string> texts;
};

std::string linesAt(int run) {
  std::string line = "m v=";
  line += std::to_string(run) + "i " + std::to_string(run) + "000000000\n";
  return line;
}

// This program's folder of spools, gone when the tests end.
fs::path testFolder() { return fs::temp_directory_path() / ("brimlet-spool-test-" + std::to_string(getpid())); }

class RemoveTestFolder : public testing::Environment {
 public:
  void TearDown() override { fs::remove_all(testFolder()); }
};
const testing::Environment* const removal = testing::AddGlobalTestEnvironment(new RemoveTestFolder);

// A fresh folder of its own under the build's temporary folder.
fs::path freshDirectory(const std::string& name) {
  fs::path path = testFolder() / name;
  fs::remove_all(path);
  fs::create_directories(path.parent_path());
  return path;
}

// A write request's delivery with a spool in `directory`, as a process that
// starts, runs and ends (or is killed: nothing is written at the end).
struct Process {
  explicit Process(const fs::path& directory, std::string statisticsHead = "", bool dryRun = false) {
    endpoint.url = "http://127.0.0.1:9";
    endpoint.target = Target::Telegraf;
    endpoint.shownUrl = endpoint.url;
    Retention retention;
    retention.bytes = 1000000;
    retention.nanoseconds = 3600 * second;
    retention.directory = directory;
    retention.dryRun = dryRun;
    delivery.configure(deliveryOptions(retention, std::move(statisticsHead)));
    delivery.prepare(endpoint);
    delivery.postThrough(server);
  }
  std::optional<std::string> run(int at) {
    std::string text = linesAt(at);
    delivery.countWritten();
    return delivery.deliver(text, 1, at * second, at * second, std::to_string(at) + "000000000");
  }
  Endpoint endpoint;
  Server server;
  Delivery delivery;
};

std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(Spool, BatchesOfFailedPostsOutliveTheProcessAndGoFirstOnceOldestFirst) {
  fs::path directory = freshDirectory("restart");
  {
    Process first(directory);
    for (int at = 1; at <= 3; ++at) EXPECT_TRUE(first.run(at).has_value());
  }  // the process ends (or dies: nothing is written as it goes)
  {
    Notices notices;
    Process restarted(directory);
    EXPECT_EQ(restarted.delivery.kept().lines(), 3u);
    EXPECT_EQ(restarted.delivery.counts().linesRecovered, 3u);
    ASSERT_EQ(notices.said.size(), 1u);
    EXPECT_EQ(notices.said[0], "db/fast: spool directory \"" + directory.string() +
                                   "\" holds 3 lines (54 bytes) from 1970-01-01T00:00:01Z on; they are sent first");
    restarted.server.down = false;
    EXPECT_EQ(restarted.run(4), std::nullopt);
    ASSERT_EQ(restarted.server.texts.size(), 1u);
    EXPECT_EQ(restarted.server.texts[0], linesAt(1) + linesAt(2) + linesAt(3) + linesAt(4));
    EXPECT_TRUE(scanSpool(fileText(directory / "batches.log")).batches.empty()) << "every batch is marked done";
  }  // and ends again
  Process third(directory);
  EXPECT_TRUE(third.delivery.kept().empty()) << "what the server took is not sent again";
}

TEST(Spool, IsPrivateAndFollowsNoSymbolicLink) {
  fs::path directory = freshDirectory("private");
  {
    Process process(directory);
    EXPECT_TRUE(process.run(1).has_value());
  }
  EXPECT_EQ(fs::status(directory).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(directory / "batches.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  fs::path link = freshDirectory("link");
  fs::create_directory_symlink(directory, link);
  // Refused, and the runner starts all the same, keeping lines in memory.
  Notices notices;
  Process process(link);
  EXPECT_FALSE(process.delivery.spooling());
  EXPECT_EQ(process.delivery.counts().spoolErrors, 1u);
  ASSERT_EQ(notices.said.size(), 1u);
  EXPECT_EQ(
      notices.said[0].rfind(
          "db/fast: cannot open spool directory \"" + link.string() + "\" (a symbolic link is not followed): ", 0),
      0u)
      << notices.said[0];
}

TEST(Spool, OneProcessAtATimeUsesADirectory) {
  fs::path directory = freshDirectory("locked");
  Process first(directory);
  // The lock is the kernel's: a second open of the directory is refused as
  // another process's would be, and it goes when its holder does.
  EXPECT_EQ(messageOf([&] { Process other(directory); }),
            "spool directory \"" + directory.string() + "\" of InfluxDB write request is in use by another process");
}

fs::perms permissionsOf(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::mask; }

constexpr fs::perms privateFolder = fs::perms::owner_all;
constexpr fs::perms privateFile = fs::perms::owner_read | fs::perms::owner_write;

TEST(Spool, MakesTheFoldersItNeedsPrivateWhateverTheUmaskAndLeavesThoseThatExist) {
  for (mode_t mask : {0000u, 0777u}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    fs::path folder = freshDirectory("umask-" + std::to_string(mask));
    fs::create_directory(folder);
    const fs::perms shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(folder, shared);
    fs::path directory = folder / "a" / "b" / "spool";
    const mode_t old = umask(mask);
    {
      Process process(directory);
      EXPECT_TRUE(process.delivery.spooling());
      EXPECT_TRUE(process.run(1).has_value());
    }
    umask(old);
    EXPECT_EQ(permissionsOf(folder), shared) << "a folder that exists is left as it is";
    for (const fs::path& made : {folder / "a", folder / "a" / "b", directory})
      EXPECT_EQ(permissionsOf(made), privateFolder) << made;
    for (const char* file : {"lock", "batches.log"}) EXPECT_EQ(permissionsOf(directory / file), privateFile) << file;
  }
}

TEST(Spool, FilesLeftWiderAreMadePrivateAndKeepTheirBatches) {
  fs::path directory = freshDirectory("wider");
  {
    Process first(directory);
    EXPECT_TRUE(first.run(1).has_value());
  }
  fs::permissions(directory, fs::perms::all);
  for (const char* file : {"lock", "batches.log"}) fs::permissions(directory / file, fs::perms::all);
  Process restarted(directory);
  EXPECT_EQ(restarted.delivery.kept().lines(), 1u);
  EXPECT_EQ(permissionsOf(directory), privateFolder);
  for (const char* file : {"lock", "batches.log"}) EXPECT_EQ(permissionsOf(directory / file), privateFile) << file;
}

// Files planted by another user: `foreign` is what the user `nobody` is made
// to own, a log of one kept line in the directory being there in any case.
struct ForeignCase {
  const char* name;
  std::vector<const char*> foreign;  // relative to the directory; "" for itself
  const char* refused;               // what the notice names before "DIR"
};

class ForeignSpool : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignSpool, IsRefusedItsLinesNeverPostedAndLeftAsTheyWere) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  const auto& row = GetParam();
  const uid_t nobody = 65534;
  fs::path directory = freshDirectory(std::string("foreign-") + row.name);
  {
    Process planter(directory);
    EXPECT_TRUE(planter.run(1).has_value());
  }
  for (const char* part : row.foreign)
    ASSERT_EQ(lchown((std::string(part).empty() ? directory : directory / part).c_str(), nobody, nobody), 0) << part;
  const std::string log = fileText(directory / "batches.log");
  Notices notices;
  Process process(directory);
  EXPECT_FALSE(process.delivery.spooling());
  EXPECT_EQ(process.delivery.counts().spoolErrors, 1u);
  EXPECT_TRUE(process.delivery.kept().empty()) << "the planted batch is not taken in";
  ASSERT_EQ(notices.said.size(), 1u);
  EXPECT_EQ(notices.said[0], std::string("db/fast: ") + row.refused + "spool directory \"" + directory.string() +
                                 "\" is owned by another user: Operation not permitted; lines are kept in memory "
                                 "only from now on");
  process.server.down = false;
  EXPECT_EQ(process.run(2), std::nullopt);
  EXPECT_EQ(process.server.texts, std::vector<std::string>{linesAt(2)});
  EXPECT_EQ(fileText(directory / "batches.log"), log) << "nothing was written there";
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignSpool,
                         testing::Values(ForeignCase{"Directory", {"", "lock", "batches.log"}, ""},
                                         ForeignCase{"LogInOwnDirectory", {"batches.log"}, "the log of "}),
                         [](const auto& instance) { return instance.param.name; });

TEST(Spool, ADryRunBesideTheRunnerSaysWhatItHoldsAndLeavesItAsItWas) {
  fs::path directory = freshDirectory("dry");
  Process runner(directory);  // holds the lock throughout
  for (int at = 1; at <= 3; ++at) EXPECT_TRUE(runner.run(at).has_value());
  const std::string log = fileText(directory / "batches.log");
  {
    Notices notices;
    Process dry(directory, "", true);
    ASSERT_EQ(notices.said.size(), 1u);
    EXPECT_EQ(notices.said[0], "db/fast: spool directory \"" + directory.string() +
                                   "\" holds 3 lines (54 bytes) from 1970-01-01T00:00:01Z on; left there, not sent");
    EXPECT_TRUE(dry.delivery.kept().empty());
    EXPECT_EQ(dry.delivery.counts().linesRecovered, 0u);
    // Kept in memory alone while the server is down, and posted with none of
    // the spool's batches.
    EXPECT_TRUE(dry.run(4).has_value());
    EXPECT_EQ(dry.delivery.kept().lines(), 1u);
    EXPECT_FALSE(dry.delivery.spooling());
    dry.server.down = false;
    EXPECT_EQ(dry.run(5), std::nullopt);
    EXPECT_EQ(dry.server.texts, std::vector<std::string>{linesAt(4) + linesAt(5)});
  }
  EXPECT_EQ(fileText(directory / "batches.log"), log);
  // Nor does a dry run make a directory that is missing.
  fs::path missing = freshDirectory("dry-missing") / "spool";
  {
    Notices notices;
    Process dry(missing, "", true);
    EXPECT_TRUE(notices.said.empty());
    EXPECT_TRUE(dry.run(1).has_value());
  }
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

struct DamageCase {
  const char* name;
  void (*damage)(std::string& log);
  std::vector<int> recovered;  // runs whose lines come back
  const char* notice;          // after "db/fast: spool directory \"DIR\":"
};

class DamagedLog : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedLog, IsCutOrSkippedWithOneNoticeAndNeverStopsTheStart) {
  const auto& row = GetParam();
  fs::path directory = freshDirectory(row.name);
  {
    Process process(directory);
    for (int at = 1; at <= 3; ++at) EXPECT_TRUE(process.run(at).has_value());
  }
  std::string log = fileText(directory / "batches.log");
  row.damage(log);
  writeFile(directory / "batches.log", log);
  Notices notices;
  Process process(directory);
  process.server.down = false;
  process.run(4);
  std::string expected;
  for (int at : row.recovered) expected += linesAt(at);
  ASSERT_EQ(process.server.texts.size(), 1u);
  EXPECT_EQ(process.server.texts[0], expected + linesAt(4));
  ASSERT_GE(notices.said.size(), 1u);
  EXPECT_EQ(notices.said[0], "db/fast: spool directory \"" + directory.string() + "\":" + row.notice);
}

// Each record of one line is 84 bytes: 13 of header, 40 of counts and a member.
INSTANTIATE_TEST_SUITE_P(Table, DamagedLog,
                         testing::Values(DamageCase{"TornLastRecord",
                                                    [](std::string& log) { log.resize(log.size() - 10); },
                                                    {1, 2},
                                                    " cut a torn last record of 74 bytes"},
                                         DamageCase{"TornLastHeader",
                                                    [](std::string& log) { log += "BSP1\x05"; },
                                                    {1, 2, 3},
                                                    " cut a torn last record of 5 bytes"},
                                         DamageCase{"DamagedFirstMember",
                                                    [](std::string& log) { log[70] ^= 0x55; },
                                                    {2, 3},
                                                    " skipped 1 damaged record (84 bytes)"},
                                         DamageCase{"GarbageBeforeTheRecords",
                                                    [](std::string& log) { log.insert(0, "garbage"); },
                                                    {1, 2, 3},
                                                    " skipped 1 damaged record (7 bytes)"}),
                         [](const auto& instance) { return instance.param.name; });

TEST(Spool, AFullDiskFallsBackToMemoryWithOneNoticeAndIsCounted) {
  fs::path directory = freshDirectory("full");
  Notices notices;
  Process process(directory);
  EXPECT_TRUE(process.run(1).has_value());
  // The file may grow no further: the next write fails as on a full disk.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  limit.rlim_cur = fs::file_size(directory / "batches.log");
  setrlimit(RLIMIT_FSIZE, &limit);
  EXPECT_TRUE(process.run(2).has_value());
  EXPECT_TRUE(process.run(3).has_value());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(process.delivery.counts().spoolErrors, 1u);
  EXPECT_FALSE(process.delivery.spooling());
  ASSERT_EQ(notices.said.size(), 1u);
  EXPECT_EQ(notices.said[0].rfind("db/fast: cannot write to spool directory \"" + directory.string() + "\": ", 0), 0u)
      << notices.said[0];
  EXPECT_NE(notices.said[0].find("; lines are kept in memory only from now on"), std::string::npos);
  process.server.down = false;
  EXPECT_EQ(process.run(4), std::nullopt);
  EXPECT_EQ(process.server.texts.back(), linesAt(1) + linesAt(2) + linesAt(3) + linesAt(4)) << "nothing lost";
}

TEST(Spool, TheStatisticsLineEndsWithWhatWasRecoveredAndTheSpoolErrors) {
  fs::path directory = freshDirectory("statistics");
  {
    Process first(directory, "d ");
    EXPECT_TRUE(first.run(1).has_value());
  }
  Process restarted(directory, "d ");
  restarted.server.down = false;
  EXPECT_EQ(restarted.run(2), std::nullopt);
  ASSERT_EQ(restarted.server.texts.size(), 1u);
  EXPECT_EQ(restarted.server.texts[0], linesAt(1) + linesAt(2) +
                                           "d lines_written=1i,lines_posted=0i,lines_dropped=0i,lines_retained=1i,"
                                           "bytes_retained=18i,posts=0i,posts_failed=0i,last_status=0i,"
                                           "lines_recovered=1i,spool_errors=0i 2000000000\n");
}

// The log read from bytes alone: every cut of a whole log gives back the
// batches whose records are whole, and never more.
TEST(SpoolFormat, EveryCutGivesBackTheWholeRecordsBeforeIt) {
  std::string log;
  std::vector<std::size_t> ends;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    KeptBatch batch;
    std::string text = linesAt(static_cast<int>(id));
    batch.member = gzipCompress(text.data(), text.size(), -1);
    batch.lines = 1;
    batch.textBytes = text.size();
    batch.spoolId = id;
    log += batchRecord(batch);
    ends.push_back(log.size());
  }
  log += doneRecord(2);
  for (std::size_t cut = 0; cut <= log.size(); ++cut) {
    SpoolScan scan = scanSpool(std::string_view(log).substr(0, cut));
    std::size_t whole = 0;
    for (std::size_t end : ends) whole += end <= cut;
    std::size_t expected = whole - (cut == log.size() && whole == 3 ? 1 : 0);
    ASSERT_EQ(scan.batches.size(), expected) << "cut at " << cut;
    EXPECT_EQ(scan.skippedRecords, 0u) << "cut at " << cut;
    EXPECT_LE(scan.wholeBytes, cut);
  }
}

}  // namespace
