#include "transport/retry_after.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>

namespace brimlet::plugins::influxDbClient {

std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Any count beyond the cap is the cap; the digits need not fit a number.
    if (value.size() > 6) return longestRetryAfter;
    return std::min(std::chrono::seconds(std::stol(std::string(value))), longestRetryAfter);
  }
  // libcurl reads every date form HTTP allows.
  time_t date = curl_getdate(std::string(value).c_str(), nullptr);
  if (date == -1) return std::nullopt;
  auto delay = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::from_time_t(date) - now);
  return std::clamp(delay, std::chrono::seconds(0), longestRetryAfter);
}

}  // namespace brimlet::plugins::influxDbClient
