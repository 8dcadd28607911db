/*
 * Inflates each gzip member of a body in turn with one z_stream, resetting the stream at each
 * member's end, and joins the text; damage, trailing bytes or a member cut short give nothing.
 */
#include "transport/gunzip.h"

#include <zlib.h>

#include <memory>

#include "transport/release_with.h"

namespace brimlet::plugins::influxDbClient {

std::optional<std::string> gunzipMembers(std::string_view body) {
  std::string text;
  z_stream stream{};
  // Window bits 15 plus 16: gzip members only.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  std::unique_ptr<z_stream, ReleaseWith<inflateEnd>> end(&stream);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  char room[64 * 1024];
  // Starts true so that an empty body yields an empty string.
  bool memberEnded = true;
  while (stream.avail_in > 0) {
    stream.next_out = reinterpret_cast<Bytef*>(room);
    stream.avail_out = sizeof room;
    int status = inflate(&stream, Z_NO_FLUSH);
    text.append(room, sizeof room - stream.avail_out);
    memberEnded = status == Z_STREAM_END;
    if (memberEnded) {
      // The stream is reset only if bytes remain; bytes that are not a member then fail the next
      // inflate.
      if (stream.avail_in > 0 && inflateReset(&stream) != Z_OK) return std::nullopt;
    } else if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_out == 0)) {
      return std::nullopt;
    }
  }
  // Input that ran out inside a member: cut short.
  if (!memberEnded) {
    // Output may still be pending with no input left.
    for (;;) {
      stream.next_out = reinterpret_cast<Bytef*>(room);
      stream.avail_out = sizeof room;
      int status = inflate(&stream, Z_NO_FLUSH);
      text.append(room, sizeof room - stream.avail_out);
      if (status == Z_STREAM_END) break;
      if (status != Z_OK || stream.avail_out != 0) return std::nullopt;
    }
  }
  return text;
}

}  // namespace brimlet::plugins::influxDbClient
