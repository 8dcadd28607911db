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
        PartialCase{"Empty", "", std::nullopt},
        // The server's count closes the message; an echoed tag value or
        // field before it is no count.
        PartialCase{"EchoedDroppedBeforeTheCount",
                    R"({"error":"partial write: max-values-per-tag limit exceeded (100000/100000): )"
                    R"(measurement=\"m0\" tag=\"note\" value=\"dropped=4000\" dropped=1"})",
                    1},
        PartialCase{"EchoedDroppedBeforeTheCountAndDatabase",
                    R"({"error":"partial write: field type conflict: input field \"dropped=4000\" on measurement )"
                    R"(\"m0\" is type string, already exists as type integer dropped=2 for database: plant for )"
                    R"(retention policy: autogen"})",
                    2},
        // 1.x stores none of the lines it cannot parse, yet says dropped=0.
        PartialCase{"OneUnparsableLine",
                    R"({"error":"partial write: unable to parse 'm0,host=a v=1x 1700000000000000000': invalid )"
                    R"(number dropped=0"})",
                    1},
        PartialCase{"ThreeUnparsableLines",
                    R"({"error":"partial write: unable to parse 'm0,host=a v=1x 1700000000000000000': invalid )"
                    R"(number\nunable to parse 'm0,host=b v=2y 1700000000000000000': invalid number\nunable to )"
                    R"(parse 'm0,host=c v=3 17x': bad timestamp dropped=0"})",
                    3},
        PartialCase{"UnparsableLinesAddToTheCount",
                    R"({"error":"partial write: unable to parse 'm0 v=1x 1': invalid number\nunable to parse )"
                    R"('m0 v=2x 2': invalid number dropped=4"})",
                    6},
        // A string field that holds the words names no line of its own: it
        // follows an echoed backslash, not a line break.
        PartialCase{"UnparsableWordsInsideAnEchoedLine",
                    R"({"error":"partial write: unable to parse 'm0 note=\"a\\nunable to parse 'b\" 1x': bad )"
                    R"(timestamp dropped=0"})",
                    1},
        PartialCase{"UnparsableWithoutPartialWrite",
                    R"({"error":"unable to parse 'm0,host=a v=1x 1700000000000000000': invalid number"})",
                    std::nullopt},
        PartialCase{"NoPartialWriteFieldTypeConflict", R"({"error":"field type conflict"})", std::nullopt}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace
