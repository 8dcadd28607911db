// The entries of a spool, apart from any file so that they can be read from
// bytes (recovery, fuzzing).
//
// A spool is a row of segments, each a file of records (record_log.h); each
// record is one entry, its first byte its kind:
//
//   'F' the format's version (8 bytes, little-endian): the first entry of
//       every segment; a version this build does not know leaves the spool
//       untouched
//   'B' a batch: id, line count, text bytes, oldest and newest timestamp,
//       sequence and flags (8 bytes each), then the batch's gzip member
//   'D' the id of a batch the server has answered for good
//   'S' the parts left of batches taken apart, in their place: the count and
//       ids of those batches, the count of parts, and each part's fields (as
//       a batch's) with the length of its member and the member
//
// The first format, one log of its own ("batches.log"), is still read, to
// carry its batches over: a record is
//
//   magic (4 bytes "BSP1") | length of the body (4, little-endian) |
//   CRC-32 of type and body (4) | type (1) | body
//
// A batch record's body is its id, line count, text bytes, oldest and newest
// timestamp (8 bytes each, little-endian) and then the batch's gzip member; a
// done record's body is the id of a batch the server has answered for good.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/kept_batch.h"

namespace brimlet::plugins::influxDbClient {

inline constexpr std::uint64_t spoolFormatVersion = 2;

std::string formatEntry();
std::string batchEntry(const KeptBatch& batch);
std::string doneEntry(std::uint64_t id);

// The parts left of batches taken apart, in place of those batches: one
// entry, so that a crash leaves either the batches or their parts, never
// both.
std::string splitEntry(const std::vector<KeptBatch>& parts, const std::vector<std::uint64_t>& replaced);

struct SpoolEntry {
  enum class Kind { format, batch, done, split, unknown } kind = Kind::unknown;
  std::uint64_t number = 0;  // the version, or the id of a done batch
  KeptBatch batch;
  std::vector<KeptBatch> parts;         // of a split
  std::vector<std::uint64_t> replaced;  // by a split's parts
};
// What `record` holds; unknown for a kind this build does not know or a
// body too short for its kind.
SpoolEntry readEntry(std::string_view record);

// The first format.
std::string batchRecord(const KeptBatch& batch);
std::string doneRecord(std::uint64_t id);

// What a log holds, read as a power cut or a bad sector may have left it.
struct SpoolScan {
  std::vector<KeptBatch> batches;  // written and not done, in the log's order
  std::size_t wholeBytes = 0;      // where the last whole record ends: a torn tail begins here
  std::size_t tornBytes = 0;       // after it, a record cut short
  std::size_t skippedRecords = 0;  // damaged records in between, skipped
  std::size_t skippedBytes = 0;
  std::size_t doneRecords = 0;
  std::uint64_t nextId = 1;  // above every id seen
};

SpoolScan scanSpool(std::string_view log);

}  // namespace brimlet::plugins::influxDbClient
