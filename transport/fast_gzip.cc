#include "transport/fast_gzip.h"

#include <stdexcept>

#include "transport/gzip.h"

namespace brimlet::plugins::influxDbClient {

FastGzip::FastGzip(int level) : compressor(libdeflate_alloc_compressor(level)) {
  if (!compressor) throw std::runtime_error("deflate init failed");
}

FastGzip::~FastGzip() = default;

std::string FastGzip::compress(const char* data, std::size_t size) {
  if (size > gzipSizeLimit) throwGzipSizeError();
  // The bound holds any input, so the one call always fits: no retry with a
  // larger buffer, and no second pass over the data. The room for it is kept
  // between calls: making it anew would zero-fill about the input's size,
  // copying the member out costs only the member's.
  const std::size_t bound = libdeflate_gzip_compress_bound(compressor.get(), size);
  if (room.size() < bound) room.resize(bound);
  const std::size_t written = libdeflate_gzip_compress(compressor.get(), data, size, room.data(), bound);
  if (written == 0) throw std::runtime_error("deflate failed");
  return std::string(room.data(), written);
}

}  // namespace brimlet::plugins::influxDbClient
