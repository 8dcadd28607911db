#include "transport/gzip_stream.h"

#include <stdexcept>

#include "transport/gzip.h"

namespace brimlet::plugins::influxDbClient {

GzipStream::GzipStream(int level) {
  // Window bits 15 plus 16: a gzip wrapper instead of a zlib one.
  if (deflateInit2_(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                    static_cast<int>(sizeof(z_stream))) != Z_OK)
    throw std::runtime_error("deflate init failed");
  owner.reset(&stream);
}

GzipStream::~GzipStream() = default;

void GzipStream::add(const char* data, std::size_t size) {
  if (addedBytes + size > gzipSizeLimit) throwGzipSizeError();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(size);  // in range: at most gzipSizeLimit
  addedBytes += size;
  deflateAll(Z_NO_FLUSH);
}

std::string GzipStream::finish() {
  stream.next_in = nullptr;
  stream.avail_in = 0;
  deflateAll(Z_FINISH);
  out.resize(produced);
  std::string member = std::move(out);
  out = std::string();
  reset();
  return member;
}

void GzipStream::reset() {
  deflateReset(&stream);
  out.clear();
  produced = 0;
  addedBytes = 0;
}

void GzipStream::deflateAll(int flush) {
  // Text compresses well: room for half of what came in plus 1 KiB at a
  // time is normally enough.
  for (;;) {
    const std::size_t step = stream.avail_in / 2 + 1024;
    if (out.size() < produced + step) out.resize(produced + step);
    stream.avail_out = static_cast<uInt>(out.size() - produced);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    const uInt room = stream.avail_out;
    const int status = deflate(&stream, flush);
    produced += room - stream.avail_out;
    if (status == Z_STREAM_END) return;
    if (status != Z_OK && status != Z_BUF_ERROR) throw std::runtime_error("deflate failed");
    // Without Z_FINISH, deflate is done once it took all the input and left
    // room unused; with it, only at the stream's end.
    if (flush != Z_FINISH && stream.avail_in == 0 && stream.avail_out != 0) return;
  }
}

}  // namespace brimlet::plugins::influxDbClient
