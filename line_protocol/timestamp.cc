/*
 * Turns host time points, counted in 100-nanosecond ticks, into nanosecond counts that are clamped
 * to the signed 64-bit range. It then writes them as decimal text, or as the " timestamp\n" tail
 * that closes a line.
 */
#include "line_protocol/timestamp.h"

#include <algorithm>
#include <limits>

namespace brimlet::plugins::influxDbClient {

std::int64_t nanosecondsSinceEpoch(data::TimePoint time) {
  constexpr std::int64_t nanosecondsPerTick = 100;
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
  std::int64_t ticks = time.time_since_epoch().count();
  // Clamped to whole ticks, so every timestamp stays a multiple of 100.
  if (ticks > largest / nanosecondsPerTick) return largest / nanosecondsPerTick * nanosecondsPerTick;
  // Division truncates toward zero, so each bound multiplied back by 100 stays inside the range
  // instead of overflowing.
  if (ticks < smallest / nanosecondsPerTick) return smallest / nanosecondsPerTick * nanosecondsPerTick;
  // Within the bounds the product cannot overflow; for example, 15 ticks give 1500 ns.
  return ticks * nanosecondsPerTick;
}

TimestampText::TimestampText(data::TimePoint time)
    : length(utils::numeric::detail::formatNumber<char>(text, nanosecondsSinceEpoch(time))) {}

LineEnd::LineEnd(std::string_view timestamp) {
  // Two bytes are kept free for the leading space and the closing line feed.
  timestamp = timestamp.substr(0, sizeof text - 2);
  text[0] = ' ';
  std::copy(timestamp.begin(), timestamp.end(), text + 1);
  text[timestamp.size() + 1] = '\n';
  length = timestamp.size() + 2;
}

}  // namespace brimlet::plugins::influxDbClient
