// One batch of lines as delivery keeps it after a failed post: its gzip
// member, made once, and what the counts, the bounds and the spool need to
// know of it without inflating it. A plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brimlet::plugins::influxDbClient {

struct KeptBatch {
  std::string member;         // the gzip member of the lines
  std::uint64_t lines = 0;    // whole lines, each ending in a line feed
  std::size_t textBytes = 0;  // of the lines before compression
  std::int64_t oldest = 0;    // timestamps (nanoseconds) of the first and
  std::int64_t newest = 0;    // the last run in the batch
  std::uint64_t spoolId = 0;  // its record in the spool; 0: in memory only
  // Where it stands in the queue on disk: batches are read back in the order
  // of (sequence, spoolId). A new batch's sequence is its id; the parts left
  // of a batch taken apart take the sequence of the batch they came from, so
  // that they stay ahead of every later batch after a restart.
  std::uint64_t sequence = 0;
  // Posted alone, never with other batches: the part of a post the server
  // refused as too large or for some of its lines, taken apart further at
  // the next posting point.
  bool apart = false;
  // For a part kept in memory only (the spool refused it): the batches on
  // disk it stands for, with the other parts that share this list. They are
  // settled by the record that writes those parts, never before.
  std::vector<std::uint64_t> replaces;
  std::uint64_t serial = 0;  // tells this process's batches apart; not stored
};

}  // namespace brimlet::plugins::influxDbClient
