/*
 * Tests the line-protocol escapers for measurements, keys, tag values and string fields, in their
 * returning and appending forms. Tables fix each rule on chosen inputs. A byte-at-a-time reference
 * is compared with the word-at-a-time escapers over many placements of special bytes, and another
 * test bounds the spare room of new strings.
 */
#include "line_protocol/escape.h"
#include "named_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using testing_support::PrintTo;

using namespace brimlet::plugins::influxDbClient;

// One input through the three element rules; each column is the expected text.
struct ElementCase {
  const char* name;
  std::string input;
  std::string measurement;
  std::string key;
  std::string tagValue;
};

class ElementEscaping : public testing::TestWithParam<ElementCase> {};

TEST_P(ElementEscaping, FollowsTheRuleOfEachElement) {
  const auto& row = GetParam();
  EXPECT_EQ(escapeMeasurement(row.input), row.measurement);
  EXPECT_EQ(escapeKey(row.input), row.key);
  EXPECT_EQ(escapeTagValue(row.input), row.tagValue);

  // The appending forms write the same bytes after what is already there.
  std::string appended = "m";
  appendEscapedMeasurement(appended, row.input);
  appendEscapedKey(appended, row.input);
  appendEscapedTagValue(appended, row.input);
  EXPECT_EQ(appended, "m" + row.measurement + row.key + row.tagValue);
}

// Measurements escape space, comma and line feed but leave '=' alone, while keys and tag values
// escape '=' too. Backslashes right before a space are dropped and the space is then escaped. In
// BackslashRunBeforeSpaceDropped, a, three backslashes and a space give a, one backslash and the
// space, and the two backslashes before the last space go the same way. Trailing backslashes are
// dropped last, and an empty result is written as two quote characters.
INSTANTIATE_TEST_SUITE_P(
    Table, ElementEscaping,
    testing::Values(
        ElementCase{"Plain", "boiler", "boiler", "boiler", "boiler"},
        ElementCase{"Space", "a b", "a\\ b", "a\\ b", "a\\ b"},
        ElementCase{"CommaAndEquals", "x=1,y", "x=1\\,y", "x\\=1\\,y", "x\\=1\\,y"},
        ElementCase{"AllSpecialsInARow", " ,=", "\\ \\,=", "\\ \\,\\=", "\\ \\,\\="},
        ElementCase{"OtherBytesStay", "\"q\"\t\r'", "\"q\"\t\r'", "\"q\"\t\r'", "\"q\"\t\r'"},
        ElementCase{"InnerBackslashStays", "a\\b", "a\\b", "a\\b", "a\\b"},
        ElementCase{"TrailingBackslashRemoved", "a\\", "a", "a", "a"},
        ElementCase{"EveryTrailingBackslashRemoved", "a\\\\", "a", "a", "a"},
        ElementCase{"BackslashBeforeSpecialStays", "a\\,b", "a\\\\,b", "a\\\\,b", "a\\\\,b"},
        ElementCase{"BackslashBeforeSpaceDropped", "a\\ b", "a\\ b", "a\\ b", "a\\ b"},
        ElementCase{"BackslashRunBeforeSpaceDropped", "a\\\\\\ b\\\\ ", "a\\ b\\ ", "a\\ b\\ ", "a\\ b\\ "},
        ElementCase{"BackslashesBeforeSpaceOnlyDropped", "\\\\ ", "\\ ", "\\ ", "\\ "},
        ElementCase{"EscapedSpaceBeforeTrailingBackslashes", "a \\\\", "a\\ ", "a\\ ", "a\\ "},
        ElementCase{"LoneBackslashBecomesEmpty", "\\", "\"\"", "\"\"", "\"\""},
        ElementCase{"Empty", "", "\"\"", "\"\"", "\"\""},
        ElementCase{"EscapedSpecialAtTheEndStays", "a ", "a\\ ", "a\\ ", "a\\ "},
        ElementCase{"LineFeedWrittenAsBackslashN", "line1\nline2", "line1\\nline2", "line1\\nline2", "line1\\nline2"},
        ElementCase{"LineFeedAtTheEndKeepsItsN", "a\n", "a\\n", "a\\n", "a\\n"},
        ElementCase{"HighBytesStay", "\xC3\xA9\x80\xFF", "\xC3\xA9\x80\xFF", "\xC3\xA9\x80\xFF", "\xC3\xA9\x80\xFF"},
        ElementCase{"NulStays", std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3),
                    std::string("a\0b", 3)}),
    [](const auto& instance) { return instance.param.name; });

// Escaped names and keys live as long as the configuration: a long one must
// not carry the room it was written in.
TEST(Escaping, NewStringsKeepNoSpareRoom) {
  // Nothing in this name needs escaping, so each result holds 1000 bytes, or 1002 for the quoted
  // field; a capacity below 1100 bounds the room left over.
  const std::string name(1000, 'a');
  for (const std::string& text : {escapeMeasurement(name), escapeKey(name), escapeTagValue(name)})
    EXPECT_LT(text.capacity(), 1100u);
  EXPECT_LT(escapeStringField(name).capacity(), 1100u);
}

// The escapers read eight bytes at a time. A byte-at-a-time statement of the
// rules must give the same bytes wherever specials stand: at every place of a
// word, across word boundaries, in runs, with backslash runs before a space,
// next to bytes that differ from a special in one bit only, and next to NUL
// (what pads a short word).
std::string oneByteAtATime(std::string_view text, std::string_view specials, bool element) {
  std::string out;
  for (char byte : text) {
    if (specials.find(byte) == std::string_view::npos) {
      out += byte;
      continue;
    }
    // Before an escaped space in an element, the backslashes written just before it are removed,
    // so exactly one backslash precedes the space.
    if (element && byte == ' ')
      while (!out.empty() && out.back() == '\\') out.pop_back();
    out += '\\';
    // Line feed, carriage return and tab are written as n, r and t after the backslash; other
    // specials are written as themselves.
    out += byte == '\n' ? 'n' : byte == '\r' ? 'r' : byte == '\t' ? 't' : byte;
  }
  // A string field keeps its trailing backslashes, each already doubled, and is wrapped in quotes.
  if (!element) return '"' + out + '"';
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out.empty() ? "\"\"" : out;
}

TEST(Escaping, WordAtATimeMatchesByteAtATimeForSpecialsAnywhere) {
  using namespace std::string_literals;
  const std::string pieces[] = {" ",   ",",    "=",    "\n",   "\r",   "\t", "\"", "\\",   "\\\\ ", "\\\\\\",
                                "a\\", "\xA0", "\xAC", "\xBD", "\x0B", "!",  "<",  "\xFF", "\0"s};
  int compared = 0;
  // Lengths up to 24 put the inserted pieces at every place across three 8-byte words.
  for (std::size_t length = 0; length <= 24; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string& first : pieces) {
        // The second piece forms runs: nothing, a space after the first piece, a backslash after
        // it, or the first piece again.
        for (const std::string& second : {std::string(), std::string(" "), std::string("\\"), first}) {
          std::string text(length, 'x');
          text.insert(at, first + second);
          SCOPED_TRACE(testing::PrintToString(text));
          // The specials of each rule are comma, space and line feed for a measurement, the same
          // plus '=' for a key or tag value, and line feed, carriage return, tab, quote and
          // backslash for a string field.
          ASSERT_EQ(escapeMeasurement(text), oneByteAtATime(text, ", \n", true));
          ASSERT_EQ(escapeKey(text), oneByteAtATime(text, " ,=\n", true));
          ASSERT_EQ(escapeTagValue(text), oneByteAtATime(text, " ,=\n", true));
          ASSERT_EQ(escapeStringField(text), oneByteAtATime(text, "\n\r\t\"\\", false));
          ++compared;
        }
      }
    }
  }
  // The 325 length and place pairs meet 19 pieces and 4 second pieces, 24700 comparisons, so this
  // fails only if the loops are cut short.
  EXPECT_GT(compared, 10000);
}

struct StringFieldCase {
  const char* name;
  std::string input;
  std::string expected;
};

class StringFieldEscaping : public testing::TestWithParam<StringFieldCase> {};

TEST_P(StringFieldEscaping, QuotesAndEscapes) {
  const auto& row = GetParam();
  EXPECT_EQ(escapeStringField(row.input), row.expected);
  std::string appended = "=";
  appendEscapedStringField(appended, row.input);
  EXPECT_EQ(appended, "=" + row.expected);
}

// In ReplacementsNotEscapedAgain, a backslash then n gives a doubled backslash then n: the
// backslash is escaped and the n is an ordinary byte. Control bytes other than line feed, carriage
// return and tab are kept as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, StringFieldEscaping,
    testing::Values(StringFieldCase{"Empty", "", "\"\""}, StringFieldCase{"Plain", "a b,c=d", "\"a b,c=d\""},
                    StringFieldCase{"ControlCharacters", "1\n2\r3\t4", "\"1\\n2\\r3\\t4\""},
                    StringFieldCase{"QuoteAndBackslash", "say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
                    StringFieldCase{"TrailingBackslashDoubled", "a\\", "\"a\\\\\""},
                    StringFieldCase{"ReplacementsNotEscapedAgain", "\\n", "\"\\\\n\""},
                    StringFieldCase{"HighBytesStay", "\xE2\x82\xAC\xFF", "\"\xE2\x82\xAC\xFF\""},
                    StringFieldCase{"OtherControlBytesStay", "\x01\x7F", "\"\x01\x7F\""}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace
