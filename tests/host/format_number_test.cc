/*
 * Checks `formatNumber`: 64-bit integers come out in plain decimal, down to the minimum and up to
 * the maximum. Floats and doubles come out as the shortest text that reads back to the same value,
 * with "-0", "nan", "inf" and "-inf" for the special values. The `format` helper writes into a
 * buffer of exactly `maxNumberLength<T>` chars and keeps only the part up to the returned end
 * pointer. No terminator is written.
 */
#include "brimlet/utils/numeric/format_number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using brimlet::utils::numeric::detail::formatNumber;
using brimlet::utils::numeric::detail::maxNumberLength;

template <typename T>
std::string format(T value) {
  // The buffer is sized by `maxNumberLength<T>` alone, so the two longest cases below show that
  // this bound is big enough.
  char buffer[maxNumberLength<T>];
  return std::string(buffer, formatNumber<char>(buffer, value));
}

TEST(FormatNumber, WritesIntegersInPlainDecimal) {
  EXPECT_EQ(format(std::int64_t{0}), "0");
  EXPECT_EQ(format(std::int64_t{-12}), "-12");
  EXPECT_EQ(format(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(format(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(format(std::uint64_t{0}), "0");
  EXPECT_EQ(format(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

TEST(FormatNumber, WritesTheShortestTextOfFloatingPointNumbers) {
  EXPECT_EQ(format(0.1), "0.1");
  EXPECT_EQ(format(-0.0), "-0");
  EXPECT_EQ(format(1.0), "1");
  // Shortest text picks the exponent form here, five characters against twenty-two digits, while
  // 123456.789 stays in fixed form.
  EXPECT_EQ(format(1e21), "1e+21");
  EXPECT_EQ(format(123456.789), "123456.789");
  EXPECT_EQ(format(0.1f), "0.1");
  EXPECT_EQ(format(16777216.0f), "16777216");
  EXPECT_EQ(format(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(format(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format(-std::numeric_limits<float>::infinity()), "-inf");
  // The longest texts still fit the buffer.
  EXPECT_EQ(format(-2.2250738585072014e-308), "-2.2250738585072014e-308");
  EXPECT_EQ(format(-1.17549435e-38f), "-1.1754944e-38");
}

TEST(FormatNumber, FloatingPointTextReadsBackToTheSameValue) {
  // The fixed seed gives the same 10000 bit patterns on every run. Raw bits reach subnormals and
  // every exponent. NaN and the infinities are skipped because NaN never compares equal to itself.
  std::mt19937_64 random(42);
  for (int i = 0; i < 10000; ++i) {
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    std::string text = format(value);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(back, value) << text;
  }
}

}  // namespace
