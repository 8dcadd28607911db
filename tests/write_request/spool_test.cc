// Kept batches on disk: what survives a restart, what a torn or damaged log
// gives back, who may use a directory, and what happens when the disk fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "delivery/delivery.h"
#include "delivery/record_log.h"
#include "delivery/spool.h"
#include "delivery/spool_format.h"
#include "delivery_support.h"
#include "gunzip.h"
#include "memory_disk.h"
#include "named_rows.h"
#include "spool_on_disk.h"
#include "thrown.h"
#include "transport/gzip.h"

namespace {

using namespace brimlet::plugins::influxDbClient;
using testing_support::deliveryOptions;
using testing_support::messageOf;
using testing_support::Notices;
using testing_support::PrintTo;
namespace fs = std::filesystem;

// Nanoseconds in a second. A run's number times this is both its oldest and newest time, so run 1
// falls at 1970-01-01T00:00:01Z in the notices.
constexpr std::int64_t second = 1000000000;

// Refuses every connection until told otherwise; keeps the texts it got.
class Server : public BodyPoster {
 public:
  // Refuses when down or when answersLeft is zero. Otherwise it counts the post against
  // answersLeft and calls beforeAnswer. It then records the unzipped text, answers 413 when a
  // limit is set and the text exceeds it, and answers 204 otherwise. Only a 204 adds to stored.
  PostAnswer post(const std::string& body) override {
    PostAnswer answer;
    // A zero answersLeft acts like down, so a test can let a set number of posts through and then
    // cut the server off. A 413 refusal uses up one of those answers too.
    if (down || answersLeft == 0) {
      answer = PostAnswer::noAnswer("Couldn't connect to server");
      return answer;
    }
    // The default -1 is never decremented, so it never reaches zero and the server answers without
    // end.
    if (answersLeft > 0) --answersLeft;
    // Runs for refused posts as well. It runs before this post's text is recorded and its lines
    // counted, so a check inside it sees stored as the lines answered by earlier posts only.
    if (beforeAnswer) beforeAnswer();
    // A body that is not gzip is recorded as a marker rather than dropped, so texts still has one
    // entry per post.
    texts.push_back(testing_support::gunzipMembers(body).value_or("(not gzip)"));
    // The limit applies to unzipped text. linesAt(1) is 18 bytes, so a limit of 20 lets one line
    // through and refuses two (36 bytes), and a limit of 60 lets three lines (54) through but not
    // four (72).
    answer.status = limit && texts.back().size() > *limit ? 413 : 204;
    if (answer.status == 204) {
      // Each newline is one line, so stored counts the lines the server took.
      for (char c : texts.back()) stored += c == '\n';
    }
    return answer;
  }
  // Every Process starts with the server out of reach, so its runs fail and are kept until a test
  // sets down to false.
  bool down = true;
  int answersLeft = -1;                // then out of reach again; -1: no end
  std::optional<std::size_t> limit;    // of text per post: 413 beyond it
  std::function<void()> beforeAnswer;  // while the post is in flight
  std::vector<std::string> texts;
  std::uint64_t stored = 0;  // lines answered 2xx
};

// Runs 1 to 9 give 18 bytes each ("m v=" plus "1i", a space, ten digits of time and the newline).
// Several expected byte counts below are multiples of 18.
std::string linesAt(int run) {
  std::string line = "m v=";
  line += std::to_string(run) + "i " + std::to_string(run) + "000000000\n";
  return line;
}

// This program's folder of spools, gone when the tests end.
fs::path testFolder() { return fs::temp_directory_path() / ("brimlet-spool-test-" + std::to_string(getpid())); }

// Removes the per-process folder once, after every test has run.
class RemoveTestFolder : public testing::Environment {
 public:
  void TearDown() override { fs::remove_all(testFolder()); }
};
// Registered during static initialisation. The framework takes ownership of the environment and
// calls TearDown at the end.
const testing::Environment* const removal = testing::AddGlobalTestEnvironment(new RemoveTestFolder);

// A fresh folder of its own under the build's temporary folder.
fs::path freshDirectory(const std::string& name) {
  // Each test gets its own name under the per-process folder.
  fs::path path = testFolder() / name;
  // Clears anything a previous use of the same name left behind.
  fs::remove_all(path);
  // Only the parent is made. The spool directory itself does not exist yet, so the spool has to
  // create it; the dry-run test relies on that.
  fs::create_directories(path.parent_path());
  return path;
}

// A write request's delivery with a spool in `directory`, as a process that
// starts, runs and ends (or is killed: nothing is written at the end).
struct Process {
  // Bounds the spool at 1,000,000 bytes and one hour of age. postBytes defaults to 8 << 20.
  // Configure, prepare and postThrough run in this order in every fixture here. The test that
  // trims at start reads kept() right after prepare, with no postThrough.
  explicit Process(const fs::path& directory, std::string statisticsHead = "", bool dryRun = false,
                   std::size_t postBytes = 8 << 20) {
    // Starting from default Retention, only these five fields are set.
    Retention retention;
    retention.bytes = 1000000;
    retention.nanoseconds = 3600 * second;
    retention.directory = directory;
    retention.postBytes = postBytes;
    retention.dryRun = dryRun;
    delivery.configure(deliveryOptions(retention, std::move(statisticsHead)));
    delivery.prepare(endpoint);
    delivery.postThrough(server);
  }
  // Makes run `at`'s one line and counts it as written before delivering. That keeps written plus
  // recovered equal to posted plus dropped plus kept. A value back is the failure message; nullopt
  // means the line was posted.
  std::optional<std::string> run(int at) {
    std::string text = linesAt(at);
    delivery.countWritten();
    return delivery.deliver(text, 1, at * second, at * second, std::to_string(at) + "000000000");
  }
  // Declared before delivery, so both are built before it and destroyed after it. Delivery holds
  // the server through postThrough.
  Endpoint endpoint = testing_support::standInEndpoint();
  Server server;
  Delivery delivery;
};

// Reads in binary, so segment bytes come back unchanged for byte-for-byte comparisons.
std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Truncates first, so the file ends up exactly `text`, including any cut or damage made to it.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Lists the directory's segment files; the tests below take entry 0 as the single segment one
// process wrote.
std::vector<fs::path> segmentsOf(const fs::path& directory) { return testing_support::spoolSegments(directory); }
using testing_support::eachSpoolRecord;
// Batches the segments still hold as live, read from disk directly rather than through a Delivery.
std::vector<KeptBatch> liveOnDisk(const fs::path& directory) { return testing_support::liveSpoolBatches(directory); }

// Three runs fail with the server down and are kept on disk. A restart reads them back, announces
// them, and sends them ahead of the new line in one post. A third start finds nothing, because
// done marks settled them.
TEST(Spool, BatchesOfFailedPostsOutliveTheProcessAndGoFirstOnceOldestFirst) {
  fs::path directory = freshDirectory("restart");
  {
    Process first(directory);
    for (int at = 1; at <= 3; ++at) EXPECT_TRUE(first.run(at).has_value());
  }  // the process ends (or dies: nothing is written as it goes)
  {
    Notices notices;
    Process restarted(directory);
    // 3 lines kept in memory again after reading the directory.
    EXPECT_EQ(restarted.delivery.kept().lines(), 3u);
    EXPECT_EQ(restarted.delivery.counts().linesRecovered, 3u);
    ASSERT_EQ(notices.said.size(), 1u);
    // 54 bytes is three 18-byte lines. The time is run 1's oldest time.
    EXPECT_EQ(notices.said[0], "db/fast: spool directory \"" + directory.string() +
                                   "\" holds 3 lines (54 bytes) from 1970-01-01T00:00:01Z on; they are sent first");
    restarted.server.down = false;
    // The server is now up; the three recovered lines and run 4 go out in a single post.
    EXPECT_EQ(restarted.run(4), std::nullopt);
    ASSERT_EQ(restarted.server.texts.size(), 1u);
    EXPECT_EQ(restarted.server.texts[0], linesAt(1) + linesAt(2) + linesAt(3) + linesAt(4));
    EXPECT_TRUE(liveOnDisk(directory).empty()) << "every batch is settled on disk too";
  }  // and ends again
  // A third process on the same directory: the done marks written after the post leave nothing to
  // recover.
  Process third(directory);
  EXPECT_TRUE(third.delivery.kept().empty()) << "what the server took is not sent again";
}

// The lines of the batches the segments still hold as live.
std::uint64_t liveLinesOnDisk(const fs::path& directory) {
  // Sums the line counts of the live batches; 0 means every batch on disk is settled.
  std::uint64_t lines = 0;
  for (const KeptBatch& batch : liveOnDisk(directory)) lines += batch.lines;
  return lines;
}

TEST(Spool, ABatchTakenApartStaysOnDiskUntilEveryPartIsAnswered) {
  // Eight kept lines and a ninth go out together, are refused as too large
  // and go again in parts. Had the process died during any part, the lines
  // not yet answered must be on disk.
  fs::path directory = freshDirectory("split");
  // Eight failed runs leave eight one-line batches kept on disk.
  Process process(directory);
  for (int at = 1; at <= 8; ++at) EXPECT_TRUE(process.run(at).has_value());
  process.server.down = false;
  // The nine lines together are 162 bytes and are refused with 413. Parts of up to three lines (54
  // bytes) fit under the limit.
  process.server.limit = 60;
  std::vector<std::uint64_t> unanswered;
  process.server.beforeAnswer = [&] {
    // Before each answer, the lines not yet answered are 9 minus those stored. The disk must hold
    // at least that many as live, or a crash during this post would lose them.
    unanswered.push_back(9 - process.server.stored);
    EXPECT_GE(liveLinesOnDisk(directory), 9 - process.server.stored)
        << "post " << process.server.texts.size() + 1 << ": lines not yet answered are not on disk";
  };
  EXPECT_EQ(process.run(9), std::nullopt);
  // beforeAnswer also runs for 413 answers, so this counts refusals and parts alike.
  EXPECT_GT(unanswered.size(), 4u) << "the post went in parts";
  EXPECT_EQ(process.server.stored, 9u);
  // Once every part is answered, done marks settle every batch on disk.
  EXPECT_EQ(liveLinesOnDisk(directory), 0u);
}

// The lines of the batches kept in memory, in their order.
std::string keptText(const Delivery& delivery) {
  // Unzips each kept batch in kept order; "?" marks a member that does not unzip.
  std::string text;
  for (std::size_t i = 0; i < delivery.kept().size(); ++i)
    text += testing_support::gunzipMembers(delivery.kept().at(i).member).value_or("?");
  return text;
}

TEST(Spool, LinesComeBackInTheOrderTheyWereMadeWhenAPartOfABatchTakenApartIsLeft) {
  // Batches 1 and 2 go together, are refused as too large, and the server
  // is gone after the first part: the part left (line 2) goes back to the
  // front, ahead of 3, 4 and 5, in memory and after a restart alike.
  fs::path directory = freshDirectory("order");
  {
    // postBytes of 40 is passed through to the spool's Retention.
    Process process(directory, "", false, 40);
    for (int at = 1; at <= 4; ++at) EXPECT_TRUE(process.run(at).has_value());
    process.server.down = false;
    // 20 bytes takes one 18-byte line per post; a two-line batch gets a 413.
    process.server.limit = 20;
    // Answers left: one for the 413 and one for the first part. The next post finds the server out
    // of reach.
    process.server.answersLeft = 2;  // the refusal and the first part
    EXPECT_TRUE(process.run(5).has_value());
    ASSERT_EQ(process.server.stored, 1u);
    EXPECT_EQ(keptText(process.delivery), linesAt(2) + linesAt(3) + linesAt(4) + linesAt(5));
  }
  // Same postBytes as the first process; the order and the apart flag must survive the restart.
  Process restarted(directory, "", false, 40);
  EXPECT_EQ(keptText(restarted.delivery), linesAt(2) + linesAt(3) + linesAt(4) + linesAt(5));
  // The part left keeps its apart mark, so it is not merged with later batches.
  EXPECT_TRUE(restarted.delivery.kept().at(0).apart) << "the part left still goes alone";
}

TEST(Spool, ALogOfTheFirstFormatIsCarriedOverWhole) {
  // A directory holding only a log file named batches.log, built here from the format functions.
  fs::path directory = freshDirectory("first-format");
  fs::create_directories(directory);
  std::string log;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    KeptBatch batch;
    std::string text = linesAt(static_cast<int>(id));
    // Each batch's member is the gzip of its one line, as a kept batch holds it.
    batch.member = gzipCompress(text.data(), text.size(), -1);
    batch.lines = 1;
    batch.textBytes = text.size();
    batch.oldest = batch.newest = static_cast<std::int64_t>(id) * second;
    batch.spoolId = id;
    log += batchRecord(batch);
  }
  // Done for id 1 settles the first batch, so only runs 2 and 3 are live.
  log += doneRecord(1);
  writeFile(directory / "batches.log", log);
  {
    Process process(directory);
    // The log is read on start: the settled batch stays out.
    EXPECT_EQ(keptText(process.delivery), linesAt(2) + linesAt(3));
    // The old log goes once its batches are in segments.
    EXPECT_FALSE(fs::exists(directory / "batches.log"));
    // Two live batches in the segment the carry-over wrote.
    EXPECT_EQ(liveOnDisk(directory).size(), 2u);
  }
  Process again(directory);
  // A second start reads only the segments, so the batches are not taken in twice.
  EXPECT_EQ(keptText(again.delivery), linesAt(2) + linesAt(3)) << "carried over once";
}

TEST(Spool, ACrashWhileCarryingTheFirstFormatOverTakesNoBatchTwice) {
  fs::path directory = freshDirectory("first-format-crash");
  fs::create_directories(directory);
  // A batch with spoolId 1 whose oldest and newest are left at their defaults.
  KeptBatch batch;
  std::string text = linesAt(1);
  batch.member = gzipCompress(text.data(), text.size(), -1);
  batch.lines = 1;
  batch.textBytes = text.size();
  batch.spoolId = 1;
  // The only file in the directory before the first start is batches.log holding this one batch
  // record.
  writeFile(directory / "batches.log", batchRecord(batch));
  { Process process(directory); }
  // A crash after the segment was written but before the old log went.
  writeFile(directory / "batches.log", batchRecord(batch));
  // The segment from the first start already holds batch 1. The same batch in the reappeared log
  // must not add a second copy.
  Process again(directory);
  EXPECT_EQ(keptText(again.delivery), linesAt(1));
}

struct NewerCase {
  const char* name;
  std::string entry;  // a record a later version may write
};

class NewerSpool : public testing::TestWithParam<NewerCase> {};

TEST_P(NewerSpool, IsLeftUntouchedAndTheRequestKeepsItsLinesInMemory) {
  // The case name doubles as the folder name.
  fs::path directory = freshDirectory(GetParam().name);
  {
    Process process(directory);
    EXPECT_TRUE(process.run(1).has_value());
  }
  // The one segment written by the failed run 1.
  const fs::path segment = segmentsOf(directory).at(0);
  std::string bytes = fileText(segment);
  // The case's entry is framed as a record on the end of the segment.
  frameRecord(bytes, bytes.size(), GetParam().entry);
  writeFile(segment, bytes);
  Notices notices;
  Process process(directory);
  // A record it cannot read makes the start leave the spool alone instead of guessing.
  EXPECT_FALSE(process.delivery.spooling());
  // The batch from run 1 is not taken in either.
  EXPECT_TRUE(process.delivery.kept().empty());
  // Run 2 still fails and is kept, in memory only.
  EXPECT_TRUE(process.run(2).has_value());
  EXPECT_EQ(process.delivery.kept().lines(), 1u) << "kept in memory";
  // The start wrote nothing into the unknown segment.
  EXPECT_EQ(fileText(segment), bytes) << "not a byte changed";
  // No new segment was made beside it either.
  EXPECT_EQ(segmentsOf(directory).size(), 1u);
  ASSERT_EQ(notices.said.size(), 1u);
  EXPECT_EQ(notices.said[0], "db/fast: spool directory \"" + directory.string() +
                                 "\" holds records of a format this version does not know (a later version wrote "
                                 "them); it is left as it is; lines are kept in memory only");
}

INSTANTIATE_TEST_SUITE_P(Table, NewerSpool,
                         testing::Values(NewerCase{"LaterVersion", std::string("F\x03\0\0\0\0\0\0\0", 9)},
                                         NewerCase{"UnknownKind", "Xsomething new"},
                                         NewerCase{"UnknownBatchFlag",
                                                   [] {
                                                     // A batch record whose entry is then given a flag
                                                     // this version rejects.
                                                     KeptBatch batch;
                                                     batch.spoolId = 9;
                                                     std::string entry = batchEntry(batch);
                                                     entry[49] = 4;  // a flag bit this version does not know
                                                     return entry;
                                                   }()}),
                         [](const auto& instance) { return instance.param.name; });

TEST(Spool, AStopWritesThePendingLinesToItAndTheyGoOutAtTheNextStart) {
  fs::path directory = freshDirectory("stop");
  {
    Notices notices;
    // One failed run, kept on disk, before the stop.
    Process process(directory);
    EXPECT_TRUE(process.run(1).has_value());
    const std::string pending = linesAt(2) + linesAt(3);
    // Two pending lines with times 2 s to 3 s are handed to stop. With a spool, they are written
    // to it rather than posted or discarded.
    process.delivery.stop(pending, 2, 2 * second, 3 * second);
    // Nothing is lost: the stop says only what waits for the next start.
    EXPECT_EQ(notices.said, (std::vector<std::string>{"db/fast: 3 lines stay in the spool"}));
    EXPECT_TRUE(process.server.texts.empty()) << "a stop posts nothing";
  }
  Process restarted(directory);
  // All three come back in the order they were made.
  EXPECT_EQ(keptText(restarted.delivery), linesAt(1) + linesAt(2) + linesAt(3));
}

// Without a spool directory, stop discards. Without retention only the pending lines go. With
// memory retention, the kept line from the failed post goes too.
TEST(Delivery, AStopWithoutASpoolSaysWhatItDiscards) {
  const Endpoint endpoint = testing_support::standInEndpoint();
  Server server;
  Retention retention;
  retention.bytes = 1000000;
  retention.nanoseconds = 3600 * second;
  // The first pass has no retention, so the failed line is not kept and only the pending lines are
  // discarded.
  for (bool retain : {false, true}) {
    Notices notices;
    {
      Delivery delivery;
      delivery.configure(deliveryOptions(retain ? std::optional<Retention>(retention) : std::nullopt, ""));
      delivery.prepare(endpoint);
      delivery.postThrough(server);
      delivery.countWritten();
      // The server is down, so this one line fails.
      EXPECT_TRUE(delivery.deliver(linesAt(1), 1, second, second, "1000000000").has_value());
      delivery.stop(linesAt(2) + linesAt(3), 2, 2 * second, 3 * second);
    }
    std::vector<std::string> expected{"db/fast: 2 pending lines discarded at stop"};
    if (retain) expected.emplace_back("db/fast: 1 kept line discarded at stop");
    EXPECT_EQ(notices.said, expected) << (retain ? "with" : "without") << " retain";
  }
}

// Five 18-byte lines (90 bytes) are read back under a 36-byte bound. The three oldest are dropped
// before anything is posted; no postThrough is set here.
TEST(Spool, BatchesReadBackAreTrimmedToTheBoundBeforeTheFirstPost) {
  fs::path directory = freshDirectory("trim-at-start");
  {
    Process process(directory);
    for (int at = 1; at <= 5; ++at) EXPECT_TRUE(process.run(at).has_value());
  }
  const Endpoint endpoint = testing_support::standInEndpoint();
  Retention smaller;
  // Room for the two newest lines.
  smaller.bytes = 2 * linesAt(1).size();  // room for the two newest
  smaller.nanoseconds = 3600 * second;
  smaller.directory = directory;
  Delivery delivery;
  delivery.configure(deliveryOptions(smaller, ""));
  delivery.prepare(endpoint);
  EXPECT_EQ(keptText(delivery), linesAt(4) + linesAt(5));
  // Dropped counts the trimmed lines.
  EXPECT_EQ(delivery.counts().linesDropped, 3u);
  // Recovered counts all five read, including those trimmed afterwards.
  EXPECT_EQ(delivery.counts().linesRecovered, 5u);
}

TEST(Spool, IsPrivateAndFollowsNoSymbolicLink) {
  fs::path directory = freshDirectory("private");
  {
    Process process(directory);
    EXPECT_TRUE(process.run(1).has_value());
  }
  // The directory is owner-only (0700), whatever the default permissions.
  EXPECT_EQ(fs::status(directory).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_EQ(segmentsOf(directory).size(), 1u);
  // The segment is owner read and write only (0600).
  EXPECT_EQ(fs::status(segmentsOf(directory)[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // freshDirectory leaves this path absent, so the link can be made there; it points at the real
  // spool directory.
  fs::path link = freshDirectory("link");
  fs::create_directory_symlink(directory, link);
  // Refused, and the runner starts all the same, keeping lines in memory.
  Notices notices;
  // Opening through the link is refused, yet construction completes.
  Process process(link);
  EXPECT_FALSE(process.delivery.spooling());
  // The refusal counts as one spool error.
  EXPECT_EQ(process.delivery.counts().spoolErrors, 1u);
  ASSERT_EQ(notices.said.size(), 1u);
  // Checks only the prefix with rfind at 0. The rest of the message is the system's error text.
  EXPECT_EQ(
      notices.said[0].rfind(
          "db/fast: cannot open spool directory \"" + link.string() + "\" (a symbolic link is not followed): ", 0),
      0u)
      << notices.said[0];
}

TEST(Spool, OneProcessAtATimeUsesADirectory) {
  fs::path directory = freshDirectory("locked");
  // The first process keeps the directory for the whole test.
  Process first(directory);
  // The lock is the kernel's: a second open of the directory is refused as
  // another process's would be, and it goes when its holder does.
  EXPECT_EQ(messageOf([&] { Process other(directory); }),
            "spool directory \"" + directory.string() + "\" of InfluxDB write request is in use by another process");
}

// symlink_status reports the entry itself, not a link's target. mask keeps the set-id and sticky
// bits, so any extra bit would show.
fs::perms permissionsOf(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::mask; }

constexpr fs::perms privateFolder = fs::perms::owner_all;
constexpr fs::perms privateFile = fs::perms::owner_read | fs::perms::owner_write;

TEST(Spool, MakesTheFoldersItNeedsPrivateWhateverTheUmaskAndLeavesThoseThatExist) {
  // The two extremes: no bits masked and every bit masked. The made folders must be 0700 either
  // way.
  for (mode_t mask : {0000u, 0777u}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    fs::path folder = freshDirectory("umask-" + std::to_string(mask));
    fs::create_directory(folder);
    // 0755: an existing folder that is shared on purpose.
    const fs::perms shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(folder, shared);
    // Three levels below the folder that do not exist yet; the spool has to make each one.
    fs::path directory = folder / "a" / "b" / "spool";
    // umask returns the mask it replaces, and it is put back after the process ends.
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
    // The lock file and the segment are both 0600.
    for (const fs::path& file : {directory / "lock", segmentsOf(directory).at(0)})
      EXPECT_EQ(permissionsOf(file), privateFile) << file;
  }
}

TEST(Spool, FilesLeftWiderAreMadePrivateAndKeepTheirBatches) {
  fs::path directory = freshDirectory("wider");
  {
    Process first(directory);
    EXPECT_TRUE(first.run(1).has_value());
  }
  // Every permission bit is opened wide on the directory and its files.
  fs::permissions(directory, fs::perms::all);
  const fs::path segment = segmentsOf(directory).at(0);
  for (const fs::path& file : {directory / "lock", segment}) fs::permissions(file, fs::perms::all);
  // The restart narrows them again and keeps run 1's batch.
  Process restarted(directory);
  EXPECT_EQ(restarted.delivery.kept().lines(), 1u);
  EXPECT_EQ(permissionsOf(directory), privateFolder);
  for (const fs::path& file : {directory / "lock", segment}) EXPECT_EQ(permissionsOf(file), privateFile) << file;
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
  // lchown to another user needs root.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  const auto& row = GetParam();
  // The uid named nobody, used for both owner and group.
  const uid_t nobody = 65534;
  fs::path directory = freshDirectory(std::string("foreign-") + row.name);
  {
    Process planter(directory);
    EXPECT_TRUE(planter.run(1).has_value());
  }
  const fs::path segment = segmentsOf(directory).at(0);
  for (const char* part : row.foreign) {
    const std::string name = part;
    // "" is the directory itself, "segment" is the one segment, and any other name is a file in
    // the directory.
    const fs::path path = name.empty() ? directory : name == "segment" ? segment : directory / name;
    // lchown changes a link itself and does not follow it.
    ASSERT_EQ(lchown(path.c_str(), nobody, nobody), 0) << path;
  }
  // Snapshot to show later that the refused spool was not written.
  const std::string log = fileText(segment);
  Notices notices;
  Process process(directory);
  EXPECT_FALSE(process.delivery.spooling());
  EXPECT_EQ(process.delivery.counts().spoolErrors, 1u);
  EXPECT_TRUE(process.delivery.kept().empty()) << "the planted batch is not taken in";
  ASSERT_EQ(notices.said.size(), 1u);
  // refused is "" when the directory is foreign, and names the log when only the segment is.
  EXPECT_EQ(notices.said[0], std::string("db/fast: ") + row.refused + "spool directory \"" + directory.string() +
                                 "\" is owned by another user: Operation not permitted; lines are kept in memory "
                                 "only from now on");
  process.server.down = false;
  // Run 2 goes alone: the planted batch from run 1 is never posted.
  EXPECT_EQ(process.run(2), std::nullopt);
  EXPECT_EQ(process.server.texts, std::vector<std::string>{linesAt(2)});
  EXPECT_EQ(fileText(segment), log) << "nothing was written there";
  EXPECT_EQ(segmentsOf(directory).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignSpool,
                         testing::Values(ForeignCase{"Directory", {"", "lock", "segment"}, ""},
                                         ForeignCase{"LogInOwnDirectory", {"segment"}, "the log of "}),
                         [](const auto& instance) { return instance.param.name; });

TEST(Spool, ADryRunBesideTheRunnerSaysWhatItHoldsAndLeavesItAsItWas) {
  fs::path directory = freshDirectory("dry");
  // The runner keeps its lock for the whole test, and the dry run still opens the directory.
  Process runner(directory);  // holds the lock throughout
  for (int at = 1; at <= 3; ++at) EXPECT_TRUE(runner.run(at).has_value());
  const fs::path segment = segmentsOf(directory).at(0);
  const std::string log = fileText(segment);
  {
    Notices notices;
    // dryRun set: the dry run reads the directory and reports what it holds.
    Process dry(directory, "", true);
    ASSERT_EQ(notices.said.size(), 1u);
    EXPECT_EQ(notices.said[0], "db/fast: spool directory \"" + directory.string() +
                                   "\" holds 3 lines (54 bytes) from 1970-01-01T00:00:01Z on; left there, not sent");
    EXPECT_TRUE(dry.delivery.kept().empty());
    // Nothing is taken in, so nothing counts as recovered.
    EXPECT_EQ(dry.delivery.counts().linesRecovered, 0u);
    // Kept in memory alone while the server is down, and posted with none of
    // the spool's batches.
    EXPECT_TRUE(dry.run(4).has_value());
    EXPECT_EQ(dry.delivery.kept().lines(), 1u);
    EXPECT_FALSE(dry.delivery.spooling());
    dry.server.down = false;
    // Runs 4 and 5 go together, with no line from the spool.
    EXPECT_EQ(dry.run(5), std::nullopt);
    EXPECT_EQ(dry.server.texts, std::vector<std::string>{linesAt(4) + linesAt(5)});
  }
  // The runner's segment is unchanged byte for byte.
  EXPECT_EQ(fileText(segment), log);
  // Nor does a dry run make a directory that is missing.
  fs::path missing = freshDirectory("dry-missing") / "spool";
  {
    Notices notices;
    Process dry(missing, "", true);
    EXPECT_TRUE(notices.said.empty());
    EXPECT_TRUE(dry.run(1).has_value());
  }
  // Not even the parent was made.
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

struct DamageCase {
  const char* name;
  // Damages the segment whose records end at `ends` (the format's first);
  // gives the notice expected after "db/fast: spool directory \"DIR\":".
  std::string (*damage)(std::string& segment, const std::vector<std::uint64_t>& ends);
  std::vector<int> recovered;  // runs whose lines come back
};

class DamagedSpool : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedSpool, IsCutOrSkippedWithOneNoticeAndNeverStopsTheStart) {
  const auto& row = GetParam();
  // Each case gets its own folder.
  fs::path directory = freshDirectory(row.name);
  {
    Process process(directory);
    // Three failed runs give one segment with a format record and three batch records.
    for (int at = 1; at <= 3; ++at) EXPECT_TRUE(process.run(at).has_value());
  }
  ASSERT_EQ(segmentsOf(directory).size(), 1u);
  const fs::path segment = segmentsOf(directory)[0];
  std::string bytes = fileText(segment);
  std::vector<std::uint64_t> ends;
  // ends collects each record's end offset. ends[0] closes the format record, and ends[1] to
  // ends[3] close the batches.
  eachSpoolRecord(bytes, [&](const std::string&, std::uint64_t end) { ends.push_back(end); });
  ASSERT_EQ(ends.size(), 4u) << "the format and three batches";
  const std::string notice = row.damage(bytes, ends);
  writeFile(segment, bytes);
  // The first start must give one notice and the expected lines. The second checks that the damage
  // is not reported again.
  for (int start = 1; start <= 2; ++start) {
    Notices notices;
    Process process(directory);
    if (start == 2) {
      // The first start wrote the segment anew, so no "damaged" notice repeats.
      EXPECT_TRUE(notices.said.empty() || notices.said[0].find("damaged") == std::string::npos)
          << "said once: the damaged segment was written anew";
      break;
    }
    ASSERT_GE(notices.said.size(), 1u);
    EXPECT_EQ(notices.said[0], "db/fast: spool directory \"" + directory.string() + "\":" + notice);
    std::string expected;
    for (int at : row.recovered) expected += linesAt(at);
    std::string recovered;
    for (std::size_t i = 0; i < process.delivery.kept().size(); ++i)
      recovered += testing_support::gunzipMembers(process.delivery.kept().at(i).member).value_or("?");
    EXPECT_EQ(recovered, expected);
  }
}

// Singular for exactly one byte.
std::string bytesText(std::uint64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

INSTANTIATE_TEST_SUITE_P(Table, DamagedSpool,
                         testing::Values(DamageCase{"TornLastRecord",
                                                    [](std::string& bytes, const std::vector<std::uint64_t>& ends) {
                                                      // Ten bytes off the end tear the third batch record.
                                                      // Its length less ten is what is cut, and runs 1 and
                                                      // 2 remain.
                                                      bytes.resize(bytes.size() - 10);
                                                      return " cut a torn last record of " +
                                                             bytesText(ends[3] - ends[2] - 10);
                                                    },
                                                    {1, 2}},
                                         DamageCase{"TornLastHeader",
                                                    [](std::string& bytes, const std::vector<std::uint64_t>&) {
                                                      // Three bytes after a whole log are a torn record of
                                                      // 3 bytes, and all three batches remain.
                                                      bytes += std::string("\x05\x00\x00", 3);
                                                      return std::string(" cut a torn last record of 3 bytes");
                                                    },
                                                    {1, 2, 3}},
                                         DamageCase{"DamagedFirstMember",
                                                    [](std::string& bytes, const std::vector<std::uint64_t>& ends) {
                                                      // Flips bits five bytes before the end of the first
                                                      // batch record. That whole record is skipped, and
                                                      // runs 2 and 3 remain.
                                                      bytes[ends[1] - 5] ^= 0x55;
                                                      return " skipped 1 damaged record (" +
                                                             bytesText(ends[1] - ends[0]) + ")";
                                                    },
                                                    {2, 3}},
                                         DamageCase{"GarbageBeforeTheRecords",
                                                    [](std::string& bytes, const std::vector<std::uint64_t>&) {
                                                      // Seven bytes in front of the format record are
                                                      // skipped as one damaged record of 7 bytes.
                                                      bytes.insert(0, "garbage");
                                                      return std::string(" skipped 1 damaged record (7 bytes)");
                                                    },
                                                    {1, 2, 3}}),
                         [](const auto& instance) { return instance.param.name; });

// A write request's delivery with its spool on an in-memory disk that a
// test can fill and free.
struct OnMemoryDisk {
  // Same bounds as Process, but with the spool on a MemoryDisk that the test can cap and free.
  explicit OnMemoryDisk(testing_support::MemoryDisk& disk, std::size_t postBytes = 8 << 20) {
    delivery.configure(deliveryOptions(testing_support::retentionOn(disk, 1000000, 3600 * second, postBytes), ""));
    delivery.prepare(endpoint);
    delivery.postThrough(server);
  }
  // Counts the line as written before delivering, as Process::run does.
  std::optional<std::string> run(int at) {
    delivery.countWritten();
    return delivery.deliver(linesAt(at), 1, at * second, at * second, std::to_string(at) + "000000000");
  }
  Endpoint endpoint = testing_support::standInEndpoint();
  Server server;
  Delivery delivery;
};

// The lines the segments on `disk` hold as live.
std::uint64_t liveLinesOn(testing_support::MemoryDisk& disk) {
  // Replays every segment's records. A batch adds its id, done removes one, and split swaps the
  // replaced ids for the parts.
  std::unique_ptr<SpoolFiles> files = disk.open();
  std::uint64_t lines = 0;
  std::vector<std::string> names = files->list();
  // Segments are replayed in name order.
  std::sort(names.begin(), names.end());
  std::map<std::uint64_t, std::uint64_t> live;
  for (const std::string& name : names) {
    // A size the disk cannot give reads as 0, and a short read shrinks the buffer to what came
    // back.
    std::string bytes(static_cast<std::size_t>(files->size(name.c_str()).value_or(0)), '\0');
    bytes.resize(files->read(name.c_str(), 0, bytes.data(), bytes.size()));
    eachSpoolRecord(bytes, [&](const std::string& record, std::uint64_t) {
      SpoolEntry entry = readEntry(record);
      if (entry.kind == SpoolEntry::Kind::batch) live[entry.batch.spoolId] = entry.batch.lines;
      if (entry.kind == SpoolEntry::Kind::done) live.erase(entry.number);
      if (entry.kind == SpoolEntry::Kind::split) {
        for (std::uint64_t id : entry.replaced) live.erase(id);
        for (const KeptBatch& part : entry.parts) live[part.spoolId] = part.lines;
      }
    });
  }
  // Sums the line counts of the batches left live.
  for (const auto& [id, count] : live) lines += count;
  return lines;
}

TEST(Spool, AFullDiskIsAStateThatEndsAndWhatWaitedInMemoryIsWrittenBack) {
  testing_support::MemoryDisk disk;
  Notices notices;
  {
    OnMemoryDisk process(disk);
    EXPECT_TRUE(process.run(1).has_value());
    // Caps the disk at what it holds now, so the next write finds no room.
    disk.fill(disk.bytes());
    EXPECT_TRUE(process.run(2).has_value());
    EXPECT_TRUE(process.run(3).has_value());
    // Each refused write is one spool error, yet only one notice is given.
    EXPECT_EQ(process.delivery.counts().spoolErrors, 2u) << "every refused write";
    // A full disk is a state the spool waits out, not a reason to give up spooling.
    EXPECT_TRUE(process.delivery.spooling());
    EXPECT_EQ(liveLinesOn(disk), 1u);
    // Removes the cap. The next run writes back runs 2 and 3, which waited in memory, together
    // with run 4.
    disk.fill(std::nullopt);
    EXPECT_TRUE(process.run(4).has_value());
    EXPECT_EQ(liveLinesOn(disk), 4u) << "runs 2 and 3 written back";
  }
  // One notice when writes start failing and one when they succeed again.
  ASSERT_EQ(notices.said.size(), 2u);
  EXPECT_EQ(notices.said[0],
            "db/fast: cannot write to spool directory \"memory\": No space left on device; lines are "
            "kept in memory until the spool takes them again");
  EXPECT_EQ(notices.said[1], "db/fast: spool directory \"memory\" takes batches again");
  OnMemoryDisk restarted(disk);
  // A restart reads all four in the order they were made.
  EXPECT_EQ(keptText(restarted.delivery), linesAt(1) + linesAt(2) + linesAt(3) + linesAt(4)) << "in their order";
}

TEST(Spool, DoneMarksAFullDiskRefusedAreWrittenOnceItHasRoomAndNothingIsSentTwice) {
  testing_support::MemoryDisk disk;
  {
    // postBytes 20 lets one 18-byte line into each post.
    OnMemoryDisk process(disk, 20);  // a batch a post
    for (int at = 1; at <= 3; ++at) EXPECT_TRUE(process.run(at).has_value());
    disk.fill(disk.bytes());
    process.server.down = false;
    process.server.answersLeft = 2;
    // Lines 1 and 2 go, each in a post of its own; their done marks find no
    // room, and line 3 fails.
    EXPECT_TRUE(process.run(4).has_value());
    EXPECT_EQ(process.server.stored, 2u);
    EXPECT_EQ(liveLinesOn(disk), 3u) << "the done marks wait; line 4 waits in memory";
    disk.fill(std::nullopt);
    process.server.answersLeft = -1;
    EXPECT_EQ(process.run(5), std::nullopt);
    EXPECT_EQ(process.server.stored, 5u) << "lines 3, 4 and 5 follow";
    EXPECT_EQ(liveLinesOn(disk), 0u);
  }
  OnMemoryDisk restarted(disk);
  // Every batch was settled on disk.
  EXPECT_TRUE(restarted.delivery.kept().empty()) << "nothing is sent again";
}

TEST(Spool, ADiskSmallerThanASegmentIsUsedAgainOnceWhatFilledItIsSettled) {
  // Room for a few records only: the segment fills with batches the server
  // took. It goes (which needs no room) and the spool takes batches again.
  testing_support::MemoryDisk disk;
  // A 700-byte disk: each post succeeds, but the segment fills with settled batches.
  disk.fill(700);
  Notices notices;
  OnMemoryDisk process(disk);
  process.server.down = false;
  // All 40 runs post despite the full disk.
  for (int at = 1; at <= 40; ++at) EXPECT_EQ(process.run(at), std::nullopt);
  // The cap holds throughout.
  EXPECT_LE(disk.bytes(), 700u);
  ASSERT_GE(notices.said.size(), 2u);
  // The first notice is that the disk is full; the second is that the spool takes batches again
  // once the filled segment is gone.
  EXPECT_NE(notices.said[0].find("lines are kept in memory until the spool takes them again"), std::string::npos);
  EXPECT_EQ(notices.said[1], "db/fast: spool directory \"memory\" takes batches again");
  EXPECT_EQ(process.server.stored, 40u);
}

TEST(Spool, TheStatisticsLineEndsWithWhatWasRecoveredAndTheSpoolErrors) {
  fs::path directory = freshDirectory("statistics");
  {
    // "d " is the statistics head, so the statistics line starts with d.
    Process first(directory, "d ");
    EXPECT_TRUE(first.run(1).has_value());
  }
  Process restarted(directory, "d ");
  restarted.server.down = false;
  EXPECT_EQ(restarted.run(2), std::nullopt);
  ASSERT_EQ(restarted.server.texts.size(), 1u);
  // The statistics line is appended last, at run 2's time. At the time it was made, run 2 was the
  // one line written and 1 line (18 bytes) from the restart was retained. Nothing had been posted
  // yet, and lines_recovered and spool_errors come last.
  EXPECT_EQ(restarted.server.texts[0], linesAt(1) + linesAt(2) +
                                           "d lines_written=1i,lines_posted=0i,lines_dropped=0i,lines_retained=1i,"
                                           "bytes_retained=18i,posts=0i,posts_failed=0i,last_status=0i,"
                                           "lines_recovered=1i,spool_errors=0i 2000000000\n");
}

// The log read from bytes alone: every cut of a whole log gives back the
// batches whose records are whole, and never more.
TEST(SpoolFormat, EveryCutGivesBackTheWholeRecordsBeforeIt) {
  // Three batch records, then a done record for id 2, with the end of each batch record noted.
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
  // Every prefix of the log, from empty to whole.
  for (std::size_t cut = 0; cut <= log.size(); ++cut) {
    SpoolScan scan = scanSpool(std::string_view(log).substr(0, cut));
    std::size_t whole = 0;
    // Counts the batch records wholly inside the prefix.
    for (std::size_t end : ends) whole += end <= cut;
    // Only the whole log includes the done record, which settles batch 2. So the whole log gives 2
    // batches, and a cut just before its end gives 3.
    std::size_t expected = whole - (cut == log.size() && whole == 3 ? 1 : 0);
    ASSERT_EQ(scan.batches.size(), expected) << "cut at " << cut;
    // A cut leaves a torn tail, never a record counted as skipped.
    EXPECT_EQ(scan.skippedRecords, 0u) << "cut at " << cut;
    // The bytes reported as whole never go past the cut.
    EXPECT_LE(scan.wholeBytes, cut);
  }
}

}  // namespace
