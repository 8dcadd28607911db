// The status file: its text, verbatim, in the node exporter's textfile
// format; written whole with mode 0644 whatever the umask, at most once a
// second; a folder it cannot be written in is said once.
#include "write_request/status_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "delivery_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brimlet::plugins::influxDbClient;

// Times in DeliveryStatus and in the calls below are counted in nanoseconds, so 130 * second +
// 500000000 is 130.5 s.
constexpr std::int64_t second = 1000000000;

// Reads the whole file into a string; a file that cannot be opened gives an empty string.
std::string contentOf(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path freshFolder(const char* name) {
  // The folder is named after the process id so that test binaries running side by side do not
  // share one, and it is cleared first so leftovers from an earlier run with the same id cannot be
  // read as this run's output.
  fs::path folder = fs::temp_directory_path() / ("brimlet-status-test-" + std::to_string(getpid())) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// text() is only given a status and a time, so the path passed to the constructor is never opened
// here. The name is split at its slash into client `plant "db"\1` and write_request `fast`, and
// each quote and backslash is escaped with a backslash.
TEST(StatusFile, HoldsEveryMetricWithTheRequestsLabelsInTheTextfileFormat) {
  DeliveryStatus status;
  status.counts.linesWritten = 1200;
  status.counts.linesPosted = 1100;
  status.counts.linesDropped = 40;
  status.counts.linesRecovered = 7;
  status.counts.lastStatus = 204;
  status.keptLines = 67;
  status.keptBytes = 4100;
  status.spoolBytes = 8192;
  status.oldestKept = 100 * second;
  status.lastSuccess = 1765548260 * second + 250000000;
  // A client name with the characters the format escapes.
  StatusFile file("/nowhere/x.prom", "plant \"db\"\\1/fast");
  // The age of the oldest kept line is now minus oldestKept: 130.5 s - 100 s gives 30.500. Times
  // are printed in seconds with three decimals, so lastSuccess ends in .250.
  EXPECT_EQ(file.text(status, 130 * second + 500000000),
            "# HELP influxdb_writer_lines_written_total Lines appended to batches since the request was prepared.\n"
            "# TYPE influxdb_writer_lines_written_total counter\n"
            "influxdb_writer_lines_written_total{client=\"plant \\\"db\\\"\\\\1\",write_request=\"fast\"} 1200\n"
            "# HELP influxdb_writer_lines_posted_total Lines of posts answered 2xx.\n"
            "# TYPE influxdb_writer_lines_posted_total counter\n"
            "influxdb_writer_lines_posted_total{client=\"plant \\\"db\\\"\\\\1\",write_request=\"fast\"} 1100\n"
            "# HELP influxdb_writer_lines_dropped_total Lines discarded for good.\n"
            "# TYPE influxdb_writer_lines_dropped_total counter\n"
            "influxdb_writer_lines_dropped_total{client=\"plant \\\"db\\\"\\\\1\",write_request=\"fast\"} 40\n"
            "# HELP influxdb_writer_lines_recovered_total Lines read back from the spool at start.\n"
            "# TYPE influxdb_writer_lines_recovered_total counter\n"
            "influxdb_writer_lines_recovered_total{client=\"plant \\\"db\\\"\\\\1\",write_request=\"fast\"} 7\n"
            "# HELP influxdb_writer_kept_lines Lines kept or waiting for a post.\n"
            "# TYPE influxdb_writer_kept_lines gauge\n"
            "influxdb_writer_kept_lines{client=\"plant \\\"db\\\"\\\\1\",write_request=\"fast\"} 67\n"
            "# HELP influxdb_writer_kept_bytes Line text kept or waiting for a post.\n"
            "# TYPE influxdb_writer_kept_bytes gauge\n"
            "influxdb_writer_kept_bytes{client=\"plant \\\"db\\\"\\\\1\",write_request=\"fast\"} 4100\n"
            "# HELP influxdb_writer_spool_bytes Bytes of the spool's files on disk.\n"
            "# TYPE influxdb_writer_spool_bytes gauge\n"
            "influxdb_writer_spool_bytes{client=\"plant \\\"db\\\"\\\\1\",write_request=\"fast\"} 8192\n"
            "# HELP influxdb_writer_oldest_kept_age_seconds Age of the oldest kept line (0 when none is kept).\n"
            "# TYPE influxdb_writer_oldest_kept_age_seconds gauge\n"
            "influxdb_writer_oldest_kept_age_seconds{client=\"plant \\\"db\\\"\\\\1\",write_request=\"fast\"} 30.500\n"
            "# HELP influxdb_writer_last_success_timestamp_seconds When a post was last answered 2xx (0: never).\n"
            "# TYPE influxdb_writer_last_success_timestamp_seconds gauge\n"
            "influxdb_writer_last_success_timestamp_seconds{client=\"plant \\\"db\\\"\\\\1\",write_request=\"fast\"} "
            "1765548260.250\n"
            "# HELP influxdb_writer_last_status The status of the last answered post (0 before one and after a "
            "transport failure).\n"
            "# TYPE influxdb_writer_last_status gauge\n"
            "influxdb_writer_last_status{client=\"plant \\\"db\\\"\\\\1\",write_request=\"fast\"} 204\n");
}

TEST(StatusFile, IsWrittenWholeWithMode0644AtMostOnceASecond) {
  const fs::path folder = freshFolder("write");
  const fs::path path = folder / "db.prom";
  StatusFile file(path, "db/w");
  DeliveryStatus status;
  status.counts.linesWritten = 1;
  // With a umask of 077, a mode taken from the umask would leave 0600, so the 0644 expected below
  // shows that the mode is set explicitly. The old umask is restored at once so the tests that
  // follow are not affected.
  const mode_t saved = umask(077);
  file.update(status, second);
  umask(saved);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The text goes to a .tmp file beside the target and is renamed over it, so a reader never sees
  // a half-written file and no .tmp remains.
  EXPECT_FALSE(fs::exists(folder / "db.prom.tmp")) << "renamed over the file";
  const std::string first = contentOf(path);
  EXPECT_NE(first.find("influxdb_writer_lines_written_total{client=\"db\",write_request=\"w\"} 1\n"),
            std::string::npos);
  status.counts.linesWritten = 2;
  // This update at 2 s comes one second after the one at 1 s, and the test requires the file to
  // still hold the first text.
  file.update(status, 2 * second);
  EXPECT_EQ(contentOf(path), first) << "written again within the second";
  fs::remove_all(folder);
}

TEST(StatusFile, AFolderItCannotBeWrittenInIsSaidOnceAndTheRunGoesOn) {
  testing_support::Notices notices;
  // Only "missing" is created; "gone" under it never is, so the .tmp file cannot be opened.
  const fs::path folder = freshFolder("missing") / "gone";
  StatusFile file(folder / "db.prom", "db/w");
  // The failure must not escape update().
  EXPECT_NO_THROW(file.update(DeliveryStatus{}, second));
  ASSERT_EQ(notices.said.size(), 1u);
  // rfind with position 0 matches only at the start, so this checks that the notice begins with
  // the name, the cause and the .tmp path.
  EXPECT_EQ(notices.said[0].rfind("db/w: status file: cannot write " + (folder / "db.prom.tmp").string(), 0), 0u)
      << notices.said[0];
}

}  // namespace
