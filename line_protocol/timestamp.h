// Time points as line protocol writes them: whole nanoseconds since
// 1970-01-01 UTC in plain decimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "brimlet/data/time_point.h"
#include "brimlet/utils/numeric/format_number.h"

namespace brimlet::plugins::influxDbClient {

// The host counts 100-nanosecond ticks. A time beyond what a signed 64-bit
// count of nanoseconds holds (after 2262-04-11, before 1677-09-21) is clamped
// to the last whole tick that fits (+-9223372036854775800) rather than
// overflowing.
std::int64_t nanosecondsSinceEpoch(data::TimePoint time);

// Room for any signed 64-bit number in decimal.
class TimestampText {
 public:
  explicit TimestampText(data::TimePoint time);
  std::string_view view() const { return {text, length}; }

 private:
  char text[utils::numeric::detail::maxNumberLength<std::int64_t>];
  std::size_t length;
};

// The longest LineEnd.
inline constexpr std::size_t maxLineEndLength = utils::numeric::detail::maxNumberLength<std::int64_t> + 2;

// How every line of a run ends: a space, the run's timestamp and a line feed,
// made once per run so that each line copies it as one piece.
class LineEnd {
 public:
  // `timestamp`: nanoseconds in decimal, at most a signed 64-bit number's
  // length (longer text is cut).
  explicit LineEnd(std::string_view timestamp);
  std::string_view view() const { return {text, length}; }

 private:
  char text[maxLineEndLength];
  std::size_t length;
};

}  // namespace brimlet::plugins::influxDbClient
