// One gzip member made in pieces: the text of a batch is handed to zlib as
// it grows, while the part just written is still in the cache, and the
// member is finished when the batch is complete. The member reads as
// gzipCompress's of the whole text would (the same bytes, as zlib's deflate
// does not depend on how its input was cut).
//
// Owns its z_stream. One thread at a time.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <memory>
#include <string>

#include "transport/release_with.h"

namespace brimlet::plugins::influxDbClient {

class GzipStream {
 public:
  // zlib at `level` (-1: its default). Throws std::runtime_error "deflate
  // init failed" when zlib refuses to start.
  explicit GzipStream(int level = -1);
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream();

  // Compresses `size` more bytes at `data` (at most gzipSizeLimit in all).
  // Throws std::runtime_error "deflate failed" when zlib fails; the stream
  // must then be reset.
  void add(const char* data, std::size_t size);
  // Ends the member and returns it; the stream starts a new one.
  std::string finish();
  // Drops what was added: the stream starts a new member.
  void reset();
  std::size_t added() const { return addedBytes; }

 private:
  void deflateAll(int flush);

  z_stream stream{};
  std::unique_ptr<z_stream, ReleaseWith<deflateEnd>> owner;
  std::string out;
  std::size_t produced = 0;
  std::size_t addedBytes = 0;
};

}  // namespace brimlet::plugins::influxDbClient
