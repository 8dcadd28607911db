/*
 * Drives the UTF-16 and UTF-32 decoders of the string utilities into UTF-8. It checks well-formed
 * text and the U+FFFD replacement, bytes EF BF BD, that stands for lone surrogates and for values
 * past U+10FFFF.
 */
#include "brimlet/utils/string/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace brimlet::utils::string::detail;

// Both passes as a caller makes them: count, then encode unit by unit.
template <int UnitSize, typename Units>
std::string transcode(const Units& units) {
  Decoder<UnitSize> counting;
  CodeUnitCounter<1> counter;
  for (auto unit : units) counting.handleCodeUnit(unit, counter);
  counting.handleEnd(counter);

  Decoder<UnitSize> decoder;
  Encoder<1> encoder;
  std::string text;
  for (auto unit : units) {
    decoder.handleCodeUnit(unit, encoder);
    text.append(encoder.data(), encoder.count());
    // Reset after each unit so that data() holds only the bytes that unit produced; a high
    // surrogate produces none until its partner arrives.
    encoder.reset();
  }
  // handleEnd flushes a high surrogate still waiting at the end, which comes out as a replacement.
  decoder.handleEnd(encoder);
  text.append(encoder.data(), encoder.count());
  // The counting pass must predict the encoded size exactly.
  EXPECT_EQ(text.size(), counter.size());
  return text;
}

TEST(Utf16Decoder, TranscodesToUtf8) {
  EXPECT_EQ(transcode<2>(std::u16string()), "");
  EXPECT_EQ(transcode<2>(std::u16string(u"A\u00e9\u20ac")), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(transcode<2>(std::u16string(u"\U0001F600")), "\xF0\x9F\x98\x80");  // a surrogate pair
  EXPECT_EQ(transcode<2>(std::u16string(u"\uffff")), "\xEF\xBF\xBF");
  EXPECT_EQ(transcode<2>(std::u16string(1, u'\0')), std::string(1, '\0'));
}

TEST(Utf16Decoder, ReplacesLoneSurrogates) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(transcode<2>(std::u16string{0xD83D}), replacement);              // high at the end
  EXPECT_EQ(transcode<2>(std::u16string{0xDE00, u'a'}), replacement + "a");  // low alone
  EXPECT_EQ(transcode<2>(std::u16string{0xD83D, u'a'}), replacement + "a");  // high, then no low
  // The second high surrogate makes the first a replacement and then pairs with the low one.
  EXPECT_EQ(transcode<2>(std::u16string{0xD83D, 0xD83D, 0xDE00}), replacement + "\xF0\x9F\x98\x80");  // two highs
}

TEST(Utf32Decoder, TranscodesToUtf8AndReplacesInvalidUnits) {
  EXPECT_EQ(transcode<4>(std::u32string()), "");
  EXPECT_EQ(transcode<4>(std::u32string(U"a\U0001F600\U0010FFFF")), "a\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_EQ(transcode<4>(std::u32string{0x110000, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
