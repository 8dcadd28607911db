// A Retry-After value read directly, without a server: counts of seconds,
// HTTP dates in each form HTTP allows, the ten-minute cap, and values that
// ask for no pause.
#include "transport/retry_after.h"
#include "named_rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using testing_support::PrintTo;

using brimlet::plugins::influxDbClient::retryAfterDelay;

// Tue, 14 Nov 2023 22:13:20 GMT.
const auto now = std::chrono::system_clock::from_time_t(1700000000);

struct DelayCase {
  const char* name;
  std::string value;
  std::optional<int> seconds;  // nothing: no pause asked for
};

class RetryAfterDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(RetryAfterDelay, IsThePauseTheValueAsksFor) {
  const auto& row = GetParam();
  std::optional<int> seconds;
  if (auto delay = retryAfterDelay(row.value, now)) seconds = static_cast<int>(delay->count());
  EXPECT_EQ(seconds, row.seconds);
}

INSTANTIATE_TEST_SUITE_P(Table, RetryAfterDelay,
                         testing::Values(DelayCase{"Seconds", "5", 5}, DelayCase{"Zero", "0", 0},
                                         DelayCase{"SpacesAndTabsAround", " \t5\t ", 5},
                                         DelayCase{"LeadingZeros", "007", 7}, DelayCase{"TenMinutes", "600", 600},
                                         DelayCase{"SecondsCappedAtTenMinutes", "601", 600},
                                         DelayCase{"SixDigitsCapped", "999999", 600},
                                         DelayCase{"DigitsBeyondAnyNumberCapped", "99999999999999999999999", 600},
                                         DelayCase{"HttpDate", "Tue, 14 Nov 2023 22:14:20 GMT", 60},
                                         DelayCase{"ObsoleteRfc850Date", "Tuesday, 14-Nov-23 22:14:20 GMT", 60},
                                         DelayCase{"AsctimeDate", "Tue Nov 14 22:14:20 2023", 60},
                                         DelayCase{"DateNowIsNoPause", "Tue, 14 Nov 2023 22:13:20 GMT", 0},
                                         DelayCase{"DateLongAgoIsNoPause", "Thu, 01 Jan 1998 00:00:00 GMT", 0},
                                         DelayCase{"DateCappedAtTenMinutes", "Wed, 15 Nov 2023 22:13:20 GMT", 600},
                                         DelayCase{"Empty", "", std::nullopt},
                                         DelayCase{"OnlySpaces", "   ", std::nullopt},
                                         DelayCase{"Word", "soon", std::nullopt}),
                         [](const auto& instance) { return instance.param.name; });

}  // namespace
