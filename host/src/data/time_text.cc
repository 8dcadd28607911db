/*
 * Formats a time point as UTC text with seven fractional digits. It splits the tick count, at ten
 * million ticks per second, into whole seconds for gmtime_r and strftime and a remainder that
 * snprintf appends.
 */
#include "time_text.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace brimlet::data {

std::string formatTimeText(TimePoint time) {
  std::int64_t ticks = time.time_since_epoch().count();
  std::int64_t seconds = ticks / 10'000'000;
  std::int64_t fraction = ticks % 10'000'000;
  // Division truncates toward zero, so a negative count borrows a second: -1 tick gives seconds -1
  // and fraction 9999999.
  if (fraction < 0) {
    fraction += 10'000'000;
    --seconds;
  }
  std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // When gmtime_r cannot convert the seconds, the raw tick count is returned instead of a date.
  if (gmtime_r(&whole, &parts) == nullptr) return std::to_string(ticks) + " ticks";
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%07lldZ", static_cast<long long>(fraction));
  return text;
}

}  // namespace brimlet::data
