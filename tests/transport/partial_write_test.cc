// What a server's answer says it dropped of a post it stored in part.
#include "transport/partial_write.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "named_rows.h"

namespace {

using brimlet::plugins::influxDbClient::partialWriteDropped;
using testing_support::PrintTo;

struct PartialCase {
  const char* name;
  std::string body;
  std::optional<std::uint64_t> dropped;
};

class PartialWrite : public testing::TestWithParam<PartialCase> {};

TEST_P(PartialWrite, TellsHowManyLinesTheServerDropped) {
  EXPECT_EQ(partialWriteDropped(GetParam().body), GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartialWrite,
    testing::Values(
        PartialCase{"Version1",
                    R"({"error":"partial write: field type conflict: input field \"v\" on measurement \"m\" is type )"
                    R"(string, already exists as type integer dropped=1"})",
                    1},
        PartialCase{"Version1WithDatabase",
                    R"({"error":"partial write: field type conflict: ... dropped=12 for database: plant for )"
                    R"(retention policy: autogen"})",
                    12},
        PartialCase{"Version2",
                    R"({"code":"unprocessable entity","message":"failure writing points to database: partial )"
                    R"(write: field type conflict: ... dropped=3"})",
                    3},
        PartialCase{"SeriesLimit",
                    R"({"error":"partial write: max-series-per-database limit exceeded: (1000000) dropped=5"})", 5},
        PartialCase{"WholeRequestRefused", R"({"code":"invalid","message":"parsing failed for write_lp endpoint"})",
                    std::nullopt},
        PartialCase{"PartialWriteWithoutACount", R"({"error":"partial write: unable to parse"})", std::nullopt},
        PartialCase{"DroppedWithoutDigits", R"({"error":"partial write: dropped=x"})", std::nullopt},
        PartialCase{"DroppedWithoutPartialWrite", R"({"error":"dropped=4"})", std::nullopt},
        PartialCase{"Empty", "", std::nullopt}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace
