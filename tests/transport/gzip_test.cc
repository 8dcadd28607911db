/*
 * Checks the two gzip compressors a client can choose between. Each must give a single gzip member
 * that decompresses back to its input, refuse a level its library lacks, and refuse an oversized
 * input before reading any data. The Compressor table runs every shared test once per compressor.
 * The zlib path makes each member with a fresh call, while the fast path captures one FastGzip in
 * the returned function, so repeated calls reuse whatever that object keeps. Zlib-only tests pin
 * the empty member's size, the default level, and large random input.
 */
#include "transport/gzip.h"
#include "gunzip.h"
#include "named_rows.h"
#include "thrown.h"
#include "transport/fast_gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

namespace {

using testing_support::PrintTo;

using brimlet::plugins::influxDbClient::FastGzip;
using brimlet::plugins::influxDbClient::fastGzipLevel;
using brimlet::plugins::influxDbClient::gzipCompress;
using testing_support::gunzip;

// One member per call; whatever a compressor keeps between calls, the
// function keeps.
using Compress = std::function<std::string(const char* data, std::size_t size)>;

// A compressor a client can choose with "compression".
struct Compressor {
  const char* name;
  int level;         // the level a client's posts use
  int missingLevel;  // a level its library does not have
  // Turns a level into a compressor; tests pass `level` for normal posts and `missingLevel` to
  // make the library's initialisation fail.
  Compress (*at)(int level);
};

Compress zlibAt(int level) {
  return [level](const char* data, std::size_t size) { return gzipCompress(data, size, level); };
}

Compress fastAt(int level) {
  // Held by shared_ptr so that copies of the std::function share one FastGzip, and state it keeps
  // carries from one call to the next.
  auto gzip = std::make_shared<FastGzip>(level);
  return [gzip](const char* data, std::size_t size) { return gzip->compress(data, size); };
}

// zlib accepts levels -1 to 9, so 10 is out of range; -1 is its default level.
const Compressor zlib{"Zlib", -1, 10, zlibAt};
const Compressor fast{"Fast", fastGzipLevel, 13, fastAt};

std::string compress(const std::string& text, int level = -1) { return gzipCompress(text.data(), text.size(), level); }

class EveryCompressor : public testing::TestWithParam<Compressor> {
 protected:
  Compress compressor() const { return GetParam().at(GetParam().level); }
};

TEST_P(EveryCompressor, GivesOneMemberThatDecompressesToTheInput) {
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "boiler\\ room,host=PLC01 temperature=" + std::to_string(i) + "i 1700000000123456700\n";
  std::string member = compressor()(text.data(), text.size());
  // Bytes 0x1f 0x8b are gzip's magic number and 8 is the deflate method, so a stored or raw stream
  // would fail here.
  ASSERT_GE(member.size(), 3u);
  EXPECT_EQ(static_cast<unsigned char>(member[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(member[1]), 0x8b);
  EXPECT_EQ(member[2], 8);
  // The 5000 near-identical lines must shrink at least fourfold, which a member that merely stored
  // the text could not do.
  EXPECT_LT(member.size(), text.size() / 4);
  EXPECT_EQ(gunzip(member), text);
}

TEST_P(EveryCompressor, RefusesALevelItsLibraryDoesNotHave) {
  EXPECT_EQ(testing_support::messageOf([&] { GetParam().at(GetParam().missingLevel)("abc", 3); }),
            "deflate init failed");
}

TEST_P(EveryCompressor, RefusesMoreThanTheSizeLimitBeforeTouchingTheData) {
  Compress compress = compressor();
  EXPECT_NO_THROW(compress("", 0));
  // The data is never read.
  EXPECT_EQ(testing_support::messageOf([&] { compress(nullptr, 2000000001); }),
            "size may use more memory than intended when decompressing");
}

INSTANTIATE_TEST_SUITE_P(Compressors, EveryCompressor, testing::Values(zlib, fast),
                         [](const auto& instance) { return instance.param.name; });

TEST(Gzip, EmptyInputGivesTheTwentyByteMember) {
  // A gzip member has a 10-byte header and an 8-byte trailer of CRC-32 and length, so the empty
  // deflate stream takes the remaining 2 bytes.
  std::string member = compress("");
  EXPECT_EQ(member.size(), 20u);
  EXPECT_EQ(gunzip(member), "");
}

TEST(Gzip, IncompressibleInputTakesSeveralWindowsAndStillRoundTrips) {
  // A fixed seed makes the random input, and so any failure, repeatable.
  std::mt19937 random(7);
  std::string text(300000, '\0');
  for (char& c : text) c = static_cast<char>(random());
  std::string member = compress(text);
  EXPECT_GT(member.size(), text.size() / 2 + 1024);  // more than the first window
  EXPECT_EQ(gunzip(member), text);
}

TEST(Gzip, DefaultLevelIsLevelSix) {
  std::string text(10000, 'x');
  // Compares the members byte for byte, so level -1 must pick exactly the same parameters as level
  // 6.
  EXPECT_EQ(compress(text, -1), compress(text, 6));
}

// Lines of the shape a write request writes, values varied per line.
std::string typicalLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "boiler\\ room\\ " + std::to_string(i) +
            ",host=vm,site=North\\,East temperature=" + std::to_string(-12 - i) + "i,count=" + std::to_string(7 * i) +
            "u,running=" + (i % 2 ? "true" : "false") + ",label=\"line" + std::to_string(i) +
            "\\nline2\" 1700000000123456700\n";
  return text;
}

std::string randomBytes(std::size_t count) {
  // Same seed and generator as the test above, so 300000 bytes here match its input exactly.
  std::mt19937 random(7);
  std::string text(count, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

struct Input {
  const char* name;
  std::string text;
};

class GzipMember : public testing::TestWithParam<std::tuple<Compressor, Input>> {};

TEST_P(GzipMember, IsOneGzipMemberThatZlibInflatesToTheInput) {
  const auto& [compressor, input] = GetParam();
  const std::string& text = input.text;
  Compress compress = compressor.at(compressor.level);
  std::string member = compress(text.data(), text.size());
  ASSERT_GE(member.size(), 18u);  // header and trailer
  EXPECT_EQ(static_cast<unsigned char>(member[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(member[1]), 0x8b);
  EXPECT_EQ(member[2], 8);  // deflate
  EXPECT_EQ(gunzip(member), text);
  // A compressor that keeps working memory between calls makes the same
  // member of the same input the second time.
  EXPECT_EQ(compress(text.data(), text.size()), member);
}

INSTANTIATE_TEST_SUITE_P(Table, GzipMember,
                         testing::Combine(testing::Values(zlib, fast),
                                          testing::Values(Input{"Empty", ""}, Input{"OneByte", "x"},
                                                          Input{"OneLine", typicalLines(1)},
                                                          Input{"FiveThousandLines", typicalLines(5000)},
                                                          Input{"Incompressible", randomBytes(300000)},
                                                          Input{"LongRun", std::string(1000000, 'a')})),
                         [](const auto& instance) {
                           // Test names join both parts, for example "ZlibEmpty" or "FastLongRun".
                           return std::string(std::get<0>(instance.param).name) + std::get<1>(instance.param).name;
                         });

TEST(FastGzip, IsNoLargerThanZlibsDefaultOnABatchOfLines) {
  const std::string text = typicalLines(5000);
  // Compares a default-constructed FastGzip against zlib at its default level on the same typical
  // batch of lines.
  EXPECT_LE(FastGzip().compress(text.data(), text.size()).size(), compress(text).size());
}

}  // namespace
