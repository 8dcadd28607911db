#include "line_protocol/timestamp.h"

#include <limits>

namespace brimlet::plugins::influxDbClient {

std::int64_t nanosecondsSinceEpoch(data::TimePoint time) {
  constexpr std::int64_t nanosecondsPerTick = 100;
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
  std::int64_t ticks = time.time_since_epoch().count();
  // Clamped to whole ticks, so every timestamp stays a multiple of 100.
  if (ticks > largest / nanosecondsPerTick) return largest / nanosecondsPerTick * nanosecondsPerTick;
  if (ticks < smallest / nanosecondsPerTick) return smallest / nanosecondsPerTick * nanosecondsPerTick;
  return ticks * nanosecondsPerTick;
}

TimestampText::TimestampText(data::TimePoint time)
    : length(utils::numeric::detail::formatNumber<char>(text, nanosecondsSinceEpoch(time))) {}

}  // namespace brimlet::plugins::influxDbClient
