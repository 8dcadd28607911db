/*
 * Inflates gzip data with zlib for tests. gunzip reads exactly one member and reports damage or
 * trailing bytes as gtest failures, while gunzipMembers walks members back to back and reports any
 * fault only as an empty result.
 */
#include "gunzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace testing_support {

std::string gunzip(const std::string& member) {
  z_stream stream{};
  // A window of 15 plus 16 makes zlib expect a gzip header and trailer rather than a zlib one.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  std::string out;
  char buffer[65536];
  int result;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (result == Z_OK);
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the member";
  inflateEnd(&stream);
  return out;
}

std::optional<std::string> gunzipMembers(const std::string& body) {
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + at));
    stream.avail_in = static_cast<uInt>(body.size() - at);
    char buffer[65536];
    int result;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      result = inflate(&stream, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (result == Z_OK);
    // The next member starts where inflate stopped reading, so members are consumed one by one; an
    // empty body returns an empty string.
    at = body.size() - stream.avail_in;
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
  }
  return out;
}

}  // namespace testing_support
