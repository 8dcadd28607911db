#include "line_protocol/computer_name.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "line_protocol/escape.h"

namespace brimlet::plugins::influxDbClient {

std::string computerNameFrom(std::optional<std::string_view> hostName) {
  constexpr std::size_t maxLength = 15;
  std::string_view name = hostName.value_or(std::string_view());
  return escapeTagValue(name.substr(0, maxLength));
}

std::string readComputerName() {
  // A buffer for the longest host name, so the cut is ours and not a failure.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer) != 0) return computerNameFrom(std::nullopt);
  return computerNameFrom(std::string_view(buffer, strnlen(buffer, sizeof buffer)));
}

}  // namespace brimlet::plugins::influxDbClient
