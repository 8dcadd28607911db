// The record format of a spool's log, apart from any file so that it can be
// read from bytes (recovery, fuzzing): a record is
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
