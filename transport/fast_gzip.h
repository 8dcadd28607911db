// A gzip compressor made by libdeflate: one whole gzip member (RFC 1952) of a
// byte range per call, in a fraction of zlib's time at no greater size. Any
// reader of zlib's members reads these.
//
// Owns its libdeflate compressor, freed with it; the compressor and the room
// members are made in are kept between calls, so one object serves every post
// of one write request. One thread at a time.
#pragma once

#include <libdeflate.h>
#include <cstddef>

#include <memory>
#include <string>

#include "transport/release_with.h"

namespace brimlet::plugins::influxDbClient {

// The level "fast" uses: on a batch of typical lines the fastest of
// libdeflate's levels whose member is no larger than zlib's at its default
// level (README.md, Performance).
inline constexpr int fastGzipLevel = 1;

class FastGzip {
 public:
  // Throws std::runtime_error "deflate init failed" when libdeflate refuses
  // the level or has no memory for it.
  explicit FastGzip(int level = fastGzipLevel);
  FastGzip(FastGzip&&) noexcept = default;
  FastGzip& operator=(FastGzip&&) noexcept = default;
  ~FastGzip();

  // The member of `size` bytes at `data`. Above gzipSizeLimit it throws the
  // error gzipCompress throws, before the data is read; "deflate failed"
  // should libdeflate not fit a member into its own bound.
  std::string compress(const char* data, std::size_t size);

 private:
  std::unique_ptr<libdeflate_compressor, ReleaseWith<libdeflate_free_compressor>> compressor;
  std::string room;  // where members are made, as large as the largest bound so far
};

}  // namespace brimlet::plugins::influxDbClient
