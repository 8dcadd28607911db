// The batches a write request keeps through failed posts, bounded directly,
// without a server: which whole batches each bound drops, oldest first, and
// the counts that stay in step with what is kept.
#include "delivery/kept_batches.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gunzip.h"
#include "named_rows.h"
#include "transport/gzip.h"

namespace {

using testing_support::PrintTo;

using brimlet::plugins::influxDbClient::gzipCompress;
using brimlet::plugins::influxDbClient::KeptBatch;
using brimlet::plugins::influxDbClient::KeptBatches;

// A batch of `text` (whole lines) made by runs from `oldest` to `newest`.
KeptBatch batchOf(const std::string& text, std::int64_t oldest, std::int64_t newest) {
  KeptBatch batch;
  batch.member = gzipCompress(text.data(), text.size(), -1);
  for (char c : text) batch.lines += c == '\n';
  batch.textBytes = text.size();
  batch.oldest = oldest;
  batch.newest = newest;
  return batch;
}

struct Kept {
  std::string text;
  std::int64_t oldest;
  std::int64_t newest;
};

struct BoundCase {
  const char* name;
  std::vector<Kept> kept;                // oldest first
  std::optional<std::size_t> byteLimit;  // trimTo, first
  std::optional<std::int64_t> oldest;    // then dropOlderThan
  std::uint64_t dropped;
  std::string left;  // the text of what is left, joined
};

class KeptBatchesBound : public testing::TestWithParam<BoundCase> {};

TEST_P(KeptBatchesBound, DropsTheOldestWholeBatches) {
  const auto& row = GetParam();
  KeptBatches kept;
  for (const Kept& batch : row.kept) kept.pushBack(batchOf(batch.text, batch.oldest, batch.newest));
  std::uint64_t dropped = 0;
  std::uint64_t handedOver = 0;
  auto gone = [&](const KeptBatch& batch) { handedOver += batch.lines; };
  if (row.byteLimit) dropped += kept.trimTo(*row.byteLimit, gone);
  if (row.oldest) dropped += kept.dropOlderThan(*row.oldest, gone);
  EXPECT_EQ(dropped, row.dropped);
  EXPECT_EQ(handedOver, row.dropped) << "every dropped batch is handed over";
  std::string left;
  std::size_t members = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    left += testing_support::gunzip(kept.at(i).member);
    members += kept.at(i).member.size();
  }
  EXPECT_EQ(left, row.left);
  EXPECT_EQ(kept.bytes(), row.left.size());
  EXPECT_EQ(kept.memberBytes(), members);
  std::uint64_t lines = 0;
  for (char c : row.left) lines += c == '\n';
  EXPECT_EQ(kept.lines(), lines);
  EXPECT_EQ(kept.empty(), row.left.empty());
}

// Each line is 11 bytes; a batch is one run's lines unless it says otherwise.
INSTANTIATE_TEST_SUITE_P(
    Table, KeptBatchesBound,
    testing::Values(
        BoundCase{"NothingKept", {}, 0, 100, 0, ""},
        BoundCase{"AtTheByteLimitNothingGoes",
                  {{"a v=1i 100\nb v=1i 100\n", 100, 100}},
                  22,
                  {},
                  0,
                  "a v=1i 100\nb v=1i 100\n"},
        BoundCase{"OneByteOverDropsTheOldestWholeBatch",
                  {{"a v=1i 100\n", 100, 100}, {"b v=1i 200\n", 200, 200}},
                  21,
                  {},
                  1,
                  "b v=1i 200\n"},
        BoundCase{"ABatchThatCrossesTheLimitGoesWhole",
                  {{"a v=1i 100\nb v=1i 100\n", 100, 100}, {"c v=1i 200\nd v=1i 200\n", 200, 200}},
                  33,
                  {},
                  2,
                  "c v=1i 200\nd v=1i 200\n"},
        BoundCase{"ZeroBytesDropsEverything", {{"a v=1i 100\n", 100, 100}, {"b v=1i 200\n", 200, 200}}, 0, {}, 2, ""},
        BoundCase{"OlderBatchesGoByTheirNewestLine",
                  {{"a v=1i 100\nb v=1i 100\n", 100, 100}, {"c v=1i 200\n", 200, 200}, {"d v=1i 300\n", 300, 300}},
                  {},
                  200,
                  2,
                  "c v=1i 200\nd v=1i 300\n"},
        BoundCase{"ABatchAsOldAsTheBoundStays", {{"a v=1i 100\n", 100, 100}}, {}, 100, 0, "a v=1i 100\n"},
        BoundCase{"ABoundAfterEveryBatchDropsThemAll",
                  {{"a v=1i 100\n", 100, 100}, {"b v=1i 200\n", 200, 200}},
                  {},
                  201,
                  2,
                  ""},
        BoundCase{"ABatchOfSeveralRunsStaysWhileItsNewestIsYoungEnough",
                  {{"a v=1i 100\nb v=1i 200\n", 100, 200}},
                  {},
                  200,
                  0,
                  "a v=1i 100\nb v=1i 200\n"},
        BoundCase{"TrimmedByBytesThenByAge",
                  {{"a v=1i 100\nb v=1i 100\nc v=1i 100\n", 100, 100},
                   {"d v=1i 200\n", 200, 200},
                   {"e v=1i 300\n", 300, 300}},
                  22,
                  300,
                  4,
                  "e v=1i 300\n"}),
    [](const auto& instance) { return instance.param.name; });

TEST(KeptBatches, PoppedAndClearedBatchesLeaveTheCountsInStep) {
  KeptBatches kept;
  kept.pushBack(batchOf("b v=1i 200\n", 200, 200));
  kept.pushFront(batchOf("a v=1i 100\n", 100, 100));
  EXPECT_EQ(kept.front().oldest, 100);
  KeptBatch first = kept.popFront();
  EXPECT_EQ(testing_support::gunzip(first.member), "a v=1i 100\n");
  EXPECT_EQ(kept.lines(), 1u);
  EXPECT_EQ(kept.bytes(), 11u);
  std::uint64_t handedOver = 0;
  EXPECT_EQ(kept.clear([&](const KeptBatch& batch) { handedOver += batch.lines; }), 1u);
  EXPECT_EQ(handedOver, 1u);
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(kept.bytes(), 0u);
  EXPECT_EQ(kept.memberBytes(), 0u);
}

}  // namespace
