#include "transport/partial_write.h"

namespace brimlet::plugins::influxDbClient {

std::optional<std::uint64_t> partialWriteDropped(std::string_view body) {
  if (body.find("partial write") == std::string_view::npos) return std::nullopt;
  constexpr std::string_view key = "dropped=";
  std::size_t at = body.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  std::uint64_t count = 0;
  std::size_t digits = 0;
  for (; at < body.size() && body[at] >= '0' && body[at] <= '9' && digits < 19; ++at, ++digits)
    count = count * 10 + static_cast<std::uint64_t>(body[at] - '0');
  if (digits == 0) return std::nullopt;
  return count;
}

}  // namespace brimlet::plugins::influxDbClient
