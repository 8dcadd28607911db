#include "transport/gzip.h"
#include "gunzip.h"
#include "named_rows.h"
#include "thrown.h"
#include "transport/fast_gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>

namespace {

using testing_support::PrintTo;

using brimlet::plugins::influxDbClient::FastGzip;
using brimlet::plugins::influxDbClient::gzipCompress;
using testing_support::gunzip;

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
  std::mt19937 random(7);
  std::string text(count, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

struct FastInput {
  const char* name;
  std::string text;
};

class FastGzipMember : public testing::TestWithParam<FastInput> {};

TEST_P(FastGzipMember, IsOneGzipMemberThatZlibInflatesToTheInput) {
  const std::string& text = GetParam().text;
  FastGzip gzip;
  std::string member = gzip.compress(text.data(), text.size());
  ASSERT_GE(member.size(), 18u);  // header and trailer
  EXPECT_EQ(static_cast<unsigned char>(member[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(member[1]), 0x8b);
  EXPECT_EQ(member[2], 8);  // deflate
  EXPECT_EQ(gunzip(member), text);
  // The compressor keeps working memory between calls: a second member of
  // the same input is the same.
  EXPECT_EQ(gzip.compress(text.data(), text.size()), member);
}

INSTANTIATE_TEST_SUITE_P(Table, FastGzipMember,
                         testing::Values(FastInput{"Empty", ""}, FastInput{"OneByte", "x"},
                                         FastInput{"OneLine", typicalLines(1)},
                                         FastInput{"FiveThousandLines", typicalLines(5000)},
                                         FastInput{"Incompressible", randomBytes(300000)},
                                         FastInput{"LongRun", std::string(1000000, 'a')}),
                         [](const auto& instance) { return instance.param.name; });

TEST(FastGzip, IsNoLargerThanZlibsDefaultOnABatchOfLines) {
  const std::string text = typicalLines(5000);
  EXPECT_LE(FastGzip().compress(text.data(), text.size()).size(), compress(text).size());
}

TEST(FastGzip, RefusesMoreThanTheSizeLimitBeforeTouchingTheData) {
  FastGzip gzip;
  EXPECT_EQ(testing_support::messageOf([&] { gzip.compress(nullptr, 2000000001); }),
            "size may use more memory than intended when decompressing");
}

TEST(FastGzip, RefusesALevelLibdeflateDoesNotHave) {
  EXPECT_EQ(testing_support::messageOf([] { FastGzip gzip(13); }), "deflate init failed");
}

}  // namespace
