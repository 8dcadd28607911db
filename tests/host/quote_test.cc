/*
 * Checks capped and quote. capped shortens text to a byte limit, 200 unless another is passed,
 * keeping only whole UTF-8 sequences and marking any cut with "..."; quote wraps that capped text
 * in double quotes.
 */
#include <gtest/gtest.h>

#include <string>

#include "named_rows.h"
#include "quote.h"

namespace {

using testing_support::PrintTo;

using brimlet::utils::string::capped;
using brimlet::utils::string::quote;

struct CapCase {
  const char* name;
  std::string text;
  std::string capped;
};

class CappedTexts : public testing::TestWithParam<CapCase> {};

TEST_P(CappedTexts, KeepWholeCharactersUpToTheLimit) {
  const auto& row = GetParam();
  EXPECT_EQ(capped(row.text), row.capped);
  EXPECT_EQ(quote(row.text), "\"" + row.capped + "\"");
}

// Prefixes sized so that a multibyte sequence after them ends exactly at byte 200 or crosses it.
const std::string a198(198, 'a');
const std::string a199(199, 'a');
const std::string a200(200, 'a');

// a199 plus a two-byte sequence would end at byte 201 and a198 plus a four-byte one at byte 202,
// so both sequences are dropped; a198 plus a two-byte one ends at byte 200 and is kept before the
// "...".
INSTANTIATE_TEST_SUITE_P(
    Table, CappedTexts,
    testing::Values(CapCase{"Empty", "", ""}, CapCase{"Short", "x\xC3\xA9", "x\xC3\xA9"},
                    CapCase{"AtTheLimit", a200, a200}, CapCase{"OneByteBeyond", a200 + "b", a200 + "..."},
                    CapCase{"TwoByteCharacterAcrossTheLimit", a199 + "\xC3\xA9" + "b", a199 + "..."},
                    CapCase{"FourByteCharacterAcrossTheLimit", a198 + "\xF0\x9F\x98\x80", a198 + "..."},
                    CapCase{"CharacterEndingAtTheLimit", a198 + "\xC3\xA9" + "b", a198 + "\xC3\xA9..."}),
    [](const auto& instance) { return instance.param.name; });

TEST(CappedText, OfFiftyMegabytesIsSmall) {
  // Only the first 200 bytes of a 50-million-byte input reach the result.
  EXPECT_EQ(quote(std::string(50'000'000, 'k')), "\"" + std::string(200, 'k') + "...\"");
}

TEST(CappedText, TakesAnotherLimit) {
  EXPECT_EQ(capped("1234567890", 4), "1234...");
  EXPECT_EQ(quote("1234", 4), "\"1234\"");
}

}  // namespace
