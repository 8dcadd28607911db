// How long a server asked to be left alone: the value of a Retry-After
// header, in seconds or as an HTTP date.
//
// Pure function; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

// The longest pause a server can ask for; a later date or more seconds mean
// this many.
inline constexpr std::chrono::seconds longestRetryAfter{600};

// The pause that `value` asks for, counted from `now` when it is a date, at
// most longestRetryAfter and never negative; nothing when it is neither a
// count of seconds nor a date.
std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace brimlet::plugins::influxDbClient
