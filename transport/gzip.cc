#include "transport/gzip.h"

#include <zlib.h>

#include <memory>
#include <stdexcept>

#include "transport/release_with.h"

namespace brimlet::plugins::influxDbClient {

void throwGzipSizeError() { throw std::runtime_error("size may use more memory than intended when decompressing"); }

std::string gzipCompress(const char* data, std::size_t size, int level) {
  std::string result;
  if (size > gzipSizeLimit) throwGzipSizeError();

  z_stream stream{};
  stream.zalloc = nullptr;
  stream.zfree = nullptr;
  stream.opaque = nullptr;
  stream.next_in = nullptr;
  stream.avail_in = 0;
  // Window bits 15 plus 16: a gzip wrapper instead of a zlib one.
  if (deflateInit2_(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                    static_cast<int>(sizeof(z_stream))) != Z_OK)
    throw std::runtime_error("deflate init failed");
  std::unique_ptr<z_stream, ReleaseWith<deflateEnd>> end(&stream);

  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(size);  // in range: size is at most gzipSizeLimit

  // Text compresses well: one window of half the input plus 1 KiB is
  // normally enough. Input that does not compress takes more windows.
  const std::size_t step = size / 2 + 1024;
  std::size_t produced = 0;
  int status = Z_OK;
  do {
    if (result.size() < produced + step) result.resize(produced + step);
    stream.avail_out = static_cast<uInt>(step);
    stream.next_out = reinterpret_cast<Bytef*>(result.data() + produced);
    status = deflate(&stream, Z_FINISH);
    produced += step - stream.avail_out;
    // Short of the end, deflate stops only for want of room; anything else
    // (a stream error, no progress with room left) would give a cut member.
    if (status != Z_STREAM_END && (stream.avail_out != 0 || (status != Z_OK && status != Z_BUF_ERROR)))
      throw std::runtime_error("deflate failed");
  } while (status != Z_STREAM_END);

  end.reset();
  result.resize(produced);
  return result;
}

}  // namespace brimlet::plugins::influxDbClient
