#include "transport/gzip.h"
#include "thrown.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>

namespace {

using brimlet::plugins::influxDbClient::gzipCompress;

// What any standard gzip reader makes of `member`.
std::string gunzip(const std::string& member) {
  z_stream stream{};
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

std::string compress(const std::string& text, int level = -1) { return gzipCompress(text.data(), text.size(), level); }

TEST(Gzip, EmptyInputGivesTheTwentyByteMember) {
  std::string member = compress("");
  EXPECT_EQ(member.size(), 20u);
  EXPECT_EQ(gunzip(member), "");
}

TEST(Gzip, GivesOneMemberThatDecompressesToTheInput) {
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "boiler\\ room,host=PLC01 temperature=" + std::to_string(i) + "i 1700000000123456700\n";
  std::string member = compress(text);
  ASSERT_GE(member.size(), 3u);
  EXPECT_EQ(static_cast<unsigned char>(member[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(member[1]), 0x8b);
  EXPECT_EQ(member[2], 8);
  EXPECT_LT(member.size(), text.size() / 4);
  EXPECT_EQ(gunzip(member), text);
}

TEST(Gzip, IncompressibleInputTakesSeveralWindowsAndStillRoundTrips) {
  std::mt19937 random(7);
  std::string text(300000, '\0');
  for (char& c : text) c = static_cast<char>(random());
  std::string member = compress(text);
  EXPECT_GT(member.size(), text.size() / 2 + 1024);  // more than the first window
  EXPECT_EQ(gunzip(member), text);
}

TEST(Gzip, DefaultLevelIsLevelSix) {
  std::string text(10000, 'x');
  EXPECT_EQ(compress(text, -1), compress(text, 6));
}

TEST(Gzip, RefusesAnInvalidLevel) {
  EXPECT_EQ(testing_support::messageOf([] { compress("abc", 10); }), "deflate init failed");
}

TEST(Gzip, RefusesMoreThanTheSizeLimitBeforeTouchingTheData) {
  EXPECT_NO_THROW(gzipCompress("", 0, -1));
  // The data is never read.
  EXPECT_EQ(testing_support::messageOf([] { gzipCompress(nullptr, 2000000001, -1); }),
            "size may use more memory than intended when decompressing");
}

}  // namespace
