// How a client's posts are gzipped: "zlib" (the default, zlib at its default
// level) or "fast" (libdeflate, no larger and in a fraction of the time).
// Both give one gzip member that any gzip reader takes.
#pragma once

#include <cstdint>

namespace brimlet::plugins::influxDbClient {

enum class Compression : std::uint32_t { zlib = 0, fast = 1 };

}  // namespace brimlet::plugins::influxDbClient
