#include "transport/gzip.h"

#include <zlib.h>

#include <memory>
#include <stdexcept>

namespace brimlet::plugins::influxDbClient {

namespace {

struct DeflateEnd {
  void operator()(z_stream* stream) const { deflateEnd(stream); }
};

}  // namespace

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
  std::unique_ptr<z_stream, DeflateEnd> end(&stream);

  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(size);  // in range: size is at most gzipSizeLimit

  // Text compresses well: one window of half the input plus 1 KiB is
  // normally enough. Input that does not compress takes more windows.
  const std::size_t step = size / 2 + 1024;
  std::size_t produced = 0;
  do {
    if (result.size() < produced + step) result.resize(produced + step);
    stream.avail_out = static_cast<uInt>(step);
    stream.next_out = reinterpret_cast<Bytef*>(result.data() + produced);
    deflate(&stream, Z_FINISH);
    produced += step - stream.avail_out;
  } while (stream.avail_out == 0);

  end.reset();
  result.resize(produced);
  return result;
}

}  // namespace brimlet::plugins::influxDbClient
