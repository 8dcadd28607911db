// What a spool directory holds, read from its files as a later start would
// read them, without its lock: for tests that look at the disk while a
// request or a runner uses it. One thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "delivery/record_log.h"
#include "delivery/spool_format.h"

namespace testing_support {

// The segment files of a spool, oldest first.
inline std::vector<std::filesystem::path> spoolSegments(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> segments;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(directory, missing))
    if (entry.path().filename().string().rfind("queue-", 0) == 0) segments.push_back(entry.path());
  std::sort(segments.begin(), segments.end());
  return segments;
}

// Reads the records of the bytes `file`, handing each to `take` with where it
// ends.
inline void eachSpoolRecord(const std::string& file,
                            const std::function<void(const std::string&, std::uint64_t)>& take) {
  brimlet::plugins::influxDbClient::RecordLogReader reader(
      [&](std::uint64_t offset, char* into, std::size_t count) -> std::size_t {
        if (offset >= file.size()) return 0;
        const std::size_t got = std::min<std::size_t>(count, file.size() - offset);
        file.copy(into, got, offset);
        return got;
      });
  std::string record;
  while (reader.next(record)) take(record, reader.wholeBytes());
}

// The batches the segments hold as live (written and not settled).
inline std::vector<brimlet::plugins::influxDbClient::KeptBatch> liveSpoolBatches(
    const std::filesystem::path& directory) {
  using brimlet::plugins::influxDbClient::KeptBatch;
  using brimlet::plugins::influxDbClient::SpoolEntry;
  std::vector<KeptBatch> live;
  for (const auto& segment : spoolSegments(directory)) {
    std::ifstream in(segment, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    eachSpoolRecord(bytes, [&](const std::string& record, std::uint64_t) {
      SpoolEntry entry = brimlet::plugins::influxDbClient::readEntry(record);
      if (entry.kind == SpoolEntry::Kind::batch) live.push_back(entry.batch);
      if (entry.kind == SpoolEntry::Kind::done)
        std::erase_if(live, [&](const KeptBatch& batch) { return batch.spoolId == entry.number; });
    });
  }
  return live;
}

}  // namespace testing_support
