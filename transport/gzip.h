// Whole-buffer gzip compression: one gzip member (RFC 1952) of a byte range.
// Self-contained; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace brimlet::plugins::influxDbClient {

// The largest input gzipCompress accepts: a member of more would decompress
// into more memory than a server should be asked to hold.
inline constexpr std::size_t gzipSizeLimit = 2000000000;

// Compresses `size` bytes at `data` with zlib at `level` (-1 is zlib's
// default) into a string holding exactly the member. Throws std::runtime_error
// "size may use more memory than intended when decompressing" above
// gzipSizeLimit, and "deflate init failed" when zlib refuses to start.
std::string gzipCompress(const char* data, std::size_t size, int level);

// The error gzipCompress throws for input above gzipSizeLimit.
[[noreturn]] void throwGzipSizeError();

}  // namespace brimlet::plugins::influxDbClient
