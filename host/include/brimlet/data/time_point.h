// Time as the host counts it: system-clock time points in 100-nanosecond
// ticks since 1970-01-01 UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace brimlet::data {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Ticks>;

}  // namespace brimlet::data
