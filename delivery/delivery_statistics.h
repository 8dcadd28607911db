// What became of a write request's lines since it was prepared, and the line
// that reports it to the database itself with every post (opt in with the
// key "statistics"), so a dashboard can tell "not sent" from "flat".
//
// Owned by one write request and used from its runs only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

struct DeliveryCounts {
  std::uint64_t linesWritten = 0;  // appended to batches (statistics lines excluded)
  std::uint64_t linesPosted = 0;   // in posts answered 2xx
  std::uint64_t linesDropped = 0;  // discarded for good
  std::uint64_t posts = 0;         // attempted
  std::uint64_t postsFailed = 0;
  long lastStatus = 0;  // of the last answered post; 0 before one and after a transport failure
  // With a spool directory only:
  std::uint64_t linesRecovered = 0;  // read from the spool at start
  std::uint64_t spoolErrors = 0;     // writes to it that failed
};

// What a status file shows of a request's delivery: its counts and what it
// keeps, at one moment.
struct DeliveryStatus {
  DeliveryCounts counts;
  std::uint64_t keptLines = 0;   // kept or waiting for the sender
  std::uint64_t keptBytes = 0;   // their line text
  std::uint64_t spoolBytes = 0;  // the spool's files on disk
  std::int64_t oldestKept = 0;   // the oldest kept line's run time (ns); 0: none kept
  std::int64_t lastSuccess = 0;  // when a post was last answered 2xx (ns since the epoch); 0: never
};

// The constant head of every statistics line: the measurement and its tags,
// escaped, in key order, up to the space before the fields.
std::string statisticsHead(std::string_view measurement, std::string_view client, std::string_view writeRequest);

// Appends one statistics line: `head`, the counts (the state just before the
// post it ends), the kept lines that post carries, and `timestamp`.
// `withSpool` adds lines_recovered and spool_errors at the end.
void appendStatisticsLine(std::string& out, std::string_view head, const DeliveryCounts& counts,
                          std::uint64_t retainedLines, std::uint64_t retainedBytes, std::string_view timestamp,
                          bool withSpool = false);

}  // namespace brimlet::plugins::influxDbClient
