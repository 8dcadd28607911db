// The framing of a spool's segments read back from bytes: whole records as
// written, a torn tail cut at the last whole record, damage costing only the
// record it hits, and reading that stays linear however the bytes were made.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "delivery/record_log.h"

namespace {

using namespace brimlet::plugins::influxDbClient;

struct Read {
  std::vector<std::string> records;
  std::uint64_t whole = 0;
  std::uint64_t torn = 0;
  std::size_t damaged = 0;
};

Read readAll(const std::string& file) {
  RecordLogReader reader([&](std::uint64_t offset, char* into, std::size_t count) -> std::size_t {
    if (offset >= file.size()) return 0;
    const std::size_t got = std::min<std::size_t>(count, file.size() - offset);
    file.copy(into, got, offset);
    return got;
  });
  Read read;
  std::string record;
  while (reader.next(record)) read.records.push_back(record);
  read.whole = reader.wholeBytes();
  read.torn = reader.tornBytes();
  read.damaged = reader.damagedRecords();
  return read;
}

// Records of the given sizes, each byte telling its record and place.
std::vector<std::string> recordsOf(const std::vector<std::size_t>& sizes) {
  std::vector<std::string> records;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string record;
    for (std::size_t at = 0; at < sizes[i]; ++at) record += static_cast<char>('a' + (i * 7 + at) % 26);
    records.push_back(record);
  }
  return records;
}

// The file of `records`, and where each one ends.
std::string fileOf(const std::vector<std::string>& records, std::vector<std::size_t>* ends = nullptr) {
  std::string file;
  for (const std::string& record : records) {
    frameRecord(file, 0, record);
    if (ends) ends->push_back(file.size());
  }
  return file;
}

TEST(RecordLog, ReadsBackEveryRecordAsWrittenAcrossBlocks) {
  // Small ones, one that ends a block with too little room for a header,
  // and ones spanning two and three blocks.
  const std::vector<std::string> records =
      recordsOf({1, 100, recordLogBlock - 7 - 7 - 100 - 7 - 1 - 3, 5, 40000, 70000, 3, recordLogBlock - 7});
  const std::string file = fileOf(records);
  const Read read = readAll(file);
  EXPECT_EQ(read.records, records);
  EXPECT_EQ(read.whole, file.size());
  EXPECT_EQ(read.torn, 0u);
  EXPECT_EQ(read.damaged, 0u);
  // Appended to a file that exists, records continue its blocks.
  std::string more = file;
  frameRecord(more, file.size(), records[1]);
  EXPECT_EQ(readAll(more).records.size(), records.size() + 1);
}

TEST(RecordLog, EveryCutGivesBackTheWholeRecordsBeforeItAndCallsTheRestTorn) {
  std::vector<std::size_t> ends;
  const std::string file = fileOf(recordsOf({10, 300, 40000, 20}), &ends);
  for (std::size_t cut = 0; cut <= file.size(); cut += (cut < 400 || file.size() - cut < 400) ? 1u : 97u) {
    const Read read = readAll(file.substr(0, cut));
    std::size_t whole = 0;
    std::size_t wholeEnd = 0;
    for (std::size_t end : ends) {
      if (end > cut) break;
      ++whole;
      wholeEnd = end;
    }
    ASSERT_EQ(read.records.size(), whole) << "cut at " << cut;
    EXPECT_EQ(read.whole, wholeEnd) << "cut at " << cut;
    EXPECT_EQ(read.whole + read.torn, cut) << "cut at " << cut;
    EXPECT_EQ(read.damaged, 0u) << "cut at " << cut;
  }
}

TEST(RecordLog, ADamagedByteCostsOnlyTheRecordItHits) {
  std::vector<std::size_t> ends;
  const std::vector<std::string> records = recordsOf({50, 60, 70, 40000, 80, 90});
  const std::string file = fileOf(records, &ends);
  for (std::size_t hit = 0; hit < records.size(); ++hit) {
    for (std::size_t offset : {std::size_t{0}, std::size_t{5}, std::size_t{30}}) {
      std::string damaged = file;
      const std::size_t start = hit == 0 ? 0 : ends[hit - 1];
      damaged[start + offset] = static_cast<char>(damaged[start + offset] ^ 0x40);
      const Read read = readAll(damaged);
      std::vector<std::string> expected = records;
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(hit));
      if (hit + 1 == records.size()) {
        EXPECT_EQ(read.records, expected) << "the last record, hit at " << offset;
        EXPECT_GT(read.torn, 0u);
        continue;
      }
      EXPECT_EQ(read.records, expected) << "record " << hit << " hit at " << offset;
      EXPECT_EQ(read.damaged, 1u) << "record " << hit << " hit at " << offset;
      EXPECT_EQ(read.torn, 0u);
    }
  }
}

TEST(RecordLog, ReadsCraftedBytesInOnePass) {
  // Four MiB of fragment heads that each claim the longest length: every
  // one fails its check. Read in one pass, a block at a time; a search from
  // every head to its claimed end would take minutes.
  std::string file;
  const std::string head = {'\x01', '\x02', '\x03', '\x04', '\xf0', '\x7f', '\x01'};
  while (file.size() < 4 * 1024 * 1024) file += head;
  frameRecord(file, file.size(), "the one whole record, at the end");
  const Read read = readAll(file);
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0], "the one whole record, at the end");
  EXPECT_EQ(read.whole, file.size());
}

}  // namespace
