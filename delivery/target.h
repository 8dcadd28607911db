// The kind of endpoint a client writes to.
#pragma once

#include <cstdint>

namespace brimlet::plugins::influxDbClient {

enum class Target : std::uint32_t { None = 0, InfluxDB = 1, Telegraf = 2 };

}  // namespace brimlet::plugins::influxDbClient
