// What a server that stores part of a batch says it dropped: InfluxDB answers
// 400 (1.x) or 422 (2.x) with "partial write: ... dropped=N" in its body and
// keeps the other lines. Pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

// N when `body` reports a partial write that dropped N lines; nothing when it
// says no such thing (a refusal of the whole batch, or any other answer).
std::optional<std::uint64_t> partialWriteDropped(std::string_view body);

}  // namespace brimlet::plugins::influxDbClient
