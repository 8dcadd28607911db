// Field values read through host read handles on host model elements: the
// values are made in the host's model library and read as std::any here.
#include "line_protocol/field_value.h"

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "attributes.h"
#include "brimlet/data/quality.h"
#include "brimlet/data/time_point.h"
#include "brimlet/model/generic_element.h"
#include "brimlet/utils/core/uuid.h"
#include "brimlet/utils/json/decoder/document.h"
#include "line_protocol/timestamp.h"
#include "line_protocol/utf8.h"
#include "named_rows.h"
#include "typed_value.h"

namespace {

using testing_support::PrintTo;

using namespace brimlet;
using plugins::influxDbClient::formatFieldValue;

// The form of a field whose value is `value`, read through a handle on an
// element attribute; "(left out)" when the field is left out of its line.
std::string fieldText(std::any value) {
  model::GenericElement element("boiler1");
  element.setAttribute("value", std::make_shared<model::ConstantAttribute>(std::move(value)));
  // An empty result means formatFieldValue leaves the field out of its line.
  std::optional<std::string> text = formatFieldValue(element.attributeReadHandle("value"));
  return text ? *text : "(left out)";
}

struct ValueCase {
  const char* name;
  std::any value;
  std::string expected;
};

class FieldValues : public testing::TestWithParam<ValueCase> {};

// Each row's value goes through a handle on a constant attribute and is compared with its expected
// text.
TEST_P(FieldValues, AreWrittenByTheirExactType) { EXPECT_EQ(fieldText(GetParam().value), GetParam().expected); }

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, FieldValues,
    testing::Values(
        ValueCase{"NoValue", std::any(), "0"}, ValueCase{"Double", 21.5, "21.5"}, ValueCase{"DoubleWhole", 3.0, "3"},
        ValueCase{"DoubleNegativeZero", -0.0, "-0"}, ValueCase{"DoubleLarge", 1e300, "1e+300"},
        ValueCase{"Float", 0.1f, "0.1"}, ValueCase{"Int64", std::int64_t{-12}, "-12i"},
        ValueCase{"Int64Smallest", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808i"},
        ValueCase{"Uint64Zero", std::uint64_t{0}, "0u"},
        ValueCase{"Uint64Largest", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615u"},
        // Integers are written two digits at a time: every count of digits,
        // odd and even, at both of its ends.
        ValueCase{"Int64Zero", std::int64_t{0}, "0i"}, ValueCase{"Int64NineDigitsOne", std::int64_t{9}, "9i"},
        ValueCase{"Int64Ten", std::int64_t{10}, "10i"}, ValueCase{"Int64NinetyNine", std::int64_t{99}, "99i"},
        ValueCase{"Int64Hundred", std::int64_t{100}, "100i"}, ValueCase{"Int64MinusOne", std::int64_t{-1}, "-1i"},
        ValueCase{"Int64MinusHundred", std::int64_t{-100}, "-100i"},
        ValueCase{"Int64Largest", std::numeric_limits<std::int64_t>::max(), "9223372036854775807i"},
        ValueCase{"Int64MixedDigits", std::int64_t{-1020304050607080901}, "-1020304050607080901i"},
        ValueCase{"Uint64NineteenNines", std::uint64_t{9999999999999999999u}, "9999999999999999999u"},
        ValueCase{"Uint64TenToTheNineteenth", std::uint64_t{10000000000000000000u}, "10000000000000000000u"},
        ValueCase{"Uint64Seven", std::uint64_t{7}, "7u"},
        ValueCase{"Uint64TenThousand", std::uint64_t{10000}, "10000u"}, ValueCase{"True", true, "true"},
        ValueCase{"False", false, "false"},
        ValueCase{"TimePoint", data::TimePoint(data::Ticks(17000000001234567)), "1700000000123456700"},
        ValueCase{"TimePointBeforeEpoch", data::TimePoint(data::Ticks(-1)), "-100"},
        ValueCase{"TimePointAfter2262Saturates", data::TimePoint(data::Ticks(std::numeric_limits<std::int64_t>::max())),
                  "9223372036854775800"},
        ValueCase{"TimePointBefore1677Saturates",
                  data::TimePoint(data::Ticks(std::numeric_limits<std::int64_t>::min())), "-9223372036854775800"},
        ValueCase{"QualityGood", data::Quality::good, "\"Good\""},
        ValueCase{"QualityUnknown", static_cast<data::Quality>(7), "\"Unknown\""},
        ValueCase{"String", std::string("North,East"), "\"North,East\""},
        ValueCase{"StringEmpty", std::string(), "\"\""},
        ValueCase{"StringQuoteAndBackslash", std::string("a\"b\\c"), "\"a\\\"b\\\\c\""},
        ValueCase{"StringLineFeed", std::string("line1\nline2"), "\"line1\\nline2\""},
        ValueCase{"U8String", std::u8string(u8"\u00e9t\u00e9"), "\"\xC3\xA9t\xC3\xA9\""},
        ValueCase{"U8StringNotValidated", std::u8string{char8_t(0xFF)}, "\"\xFF\""},
        ValueCase{"U16String", std::u16string(u"\u00e9\u20ac"), "\"\xC3\xA9\xE2\x82\xAC\""},
        ValueCase{"U16StringSurrogatePair", std::u16string(u"\U0001F600"), "\"\xF0\x9F\x98\x80\""},
        ValueCase{"U16StringEmpty", std::u16string(), "\"\""},
        ValueCase{"U16StringEscaped", std::u16string(u"\"\t"), "\"\\\"\\t\""},
        ValueCase{"U32String", std::u32string(U"a\U0001F600"), "\"a\xF0\x9F\x98\x80\""},
        ValueCase{"U32StringEmpty", std::u32string(), "\"\""},
        ValueCase{"WString", std::wstring(L"\u00e9\U0001F600"), "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        // A wide unit that is no code point (negative, a lone surrogate)
        // becomes U+FFFD, like the other widths.
        ValueCase{"WStringInvalidUnits", std::wstring{L'a', static_cast<wchar_t>(-1), static_cast<wchar_t>(0xD800)},
                  "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        ValueCase{"Uuid", utils::core::Uuid::fromString("30983b7e-5691-4947-a0ef-d74e33c256ae"),
                  "\"30983b7e-5691-4947-a0ef-d74e33c256ae\""},
        ValueCase{"Int32IsUnknown", std::int32_t{5}, "\"???\""}, ValueCase{"CharIsUnknown", 'x', "\"???\""},
        ValueCase{"ConstCharPointerIsUnknown", "text", "\"???\""}, ValueCase{"DoubleNaNLeftOut", nan, "(left out)"},
        ValueCase{"DoubleInfinityLeftOut", inf, "(left out)"},
        ValueCase{"DoubleNegativeInfinityLeftOut", -inf, "(left out)"},
        ValueCase{"FloatNaNLeftOut", std::numeric_limits<float>::quiet_NaN(), "(left out)"},
        ValueCase{"FloatInfinityLeftOut", std::numeric_limits<float>::infinity(), "(left out)"}),
    [](const auto& instance) { return instance.param.name; });

// The same forms for values that the host's model library made from a model
// file: their std::any comes from another shared object than this reader.
struct HostValueCase {
  const char* name;
  const char* type;
  const char* json;
  std::string expected;
};

class HostMadeFieldValues : public testing::TestWithParam<HostValueCase> {};

TEST_P(HostMadeFieldValues, AreWrittenByTheirExactType) {
  const auto& row = GetParam();
  auto document = utils::json::decoder::Document::parse("model.json", row.json);
  // decodeTypedValue builds the std::any in the host's model library from the JSON text, and
  // fieldText then reads it through a handle as in the table above.
  EXPECT_EQ(fieldText(model::decodeTypedValue(row.type, document.root())), row.expected);
}

// A u16string may also be given as an array of code units. 55357 is 0xD83D, a high surrogate, and
// the 97 after it is no low surrogate, so the result is U+FFFD then a. JSON null for a double
// gives no value, written as 0. An upper-case UUID is written in lower case, and an int32 made by
// the host still has no rule.
INSTANTIATE_TEST_SUITE_P(
    Table, HostMadeFieldValues,
    testing::Values(HostValueCase{"Double", "double", "-1.5e-3", "-0.0015"},
                    HostValueCase{"Float", "float", "0.1", "0.1"},
                    HostValueCase{"Int64", "int64", "-9223372036854775808", "-9223372036854775808i"},
                    HostValueCase{"Uint64", "uint64", "18446744073709551615", "18446744073709551615u"},
                    HostValueCase{"Bool", "bool", "true", "true"},
                    HostValueCase{"Time", "time", "\"2023-11-14T22:13:20.1234567Z\"", "1700000000123456700"},
                    HostValueCase{"Quality", "quality", "\"Uncertain\"", "\"Uncertain\""},
                    HostValueCase{"String", "string", "\"a\\\"b\"", "\"a\\\"b\""},
                    HostValueCase{"U8String", "u8string", "\"\\u00e9\"", "\"\xC3\xA9\""},
                    HostValueCase{"U16String", "u16string", "\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
                    HostValueCase{"U16StringLoneSurrogate", "u16string", "[55357, 97]",
                                  "\"\xEF\xBF\xBD"
                                  "a\""},
                    HostValueCase{"U32String", "u32string", "\"x\\ud83d\\ude00\"", "\"x\xF0\x9F\x98\x80\""},
                    HostValueCase{"WString", "wstring", "\"\\u20ac\"", "\"\xE2\x82\xAC\""},
                    HostValueCase{"Uuid", "uuid", "\"58D3E2C8-4F17-4A1B-93BA-40832926F37A\"",
                                  "\"58d3e2c8-4f17-4a1b-93ba-40832926f37a\""},
                    HostValueCase{"Int32", "int32", "7", "\"???\""}, HostValueCase{"NoValue", "double", "null", "0"}),
    [](const auto& instance) { return instance.param.name; });

// A handle whose read fails gives 0 rather than leaving the field out, whether the attribute
// cannot be read or the handle holds only an error.
TEST(FieldValue, HandlesWithoutAValueGiveZero) {
  model::GenericElement element("boiler1");
  element.setAttribute("broken", std::make_shared<model::UnreadableAttribute>());
  EXPECT_EQ(formatFieldValue(element.attributeReadHandle("broken")), "0");
  EXPECT_EQ(formatFieldValue(data::ReadHandle(data::ReadHandle::Error::accessDenied)), "0");
}

TEST(FieldValue, ReadsTheCurrentValueOnEveryCall) {
  struct Counter : model::Attribute {
    // Each read returns the next count, so two calls through one handle showing 1i then 2i prove
    // that every call reads afresh.
    std::any read() const override { return std::int64_t{++count}; }
    // Mutable because read() is const.
    mutable std::int64_t count = 0;
  };
  model::GenericElement element("boiler1");
  element.setAttribute("count", std::make_shared<Counter>());
  auto handle = element.attributeReadHandle("count");
  EXPECT_EQ(formatFieldValue(handle), "1i");
  EXPECT_EQ(formatFieldValue(handle), "2i");
}

// TimestampText writes ticks as nanoseconds, 100 per tick, and view() gives that text; the
// smallest tick count gives the nearest multiple of 100 inside the int64 range.
TEST(Timestamp, IsWrittenInNanosecondsOnce) {
  using plugins::influxDbClient::TimestampText;
  EXPECT_EQ(TimestampText(data::TimePoint(data::Ticks(17000000001234567))).view(), "1700000000123456700");
  EXPECT_EQ(TimestampText(data::TimePoint(data::Ticks(0))).view(), "0");
  EXPECT_EQ(TimestampText(data::TimePoint(data::Ticks(std::numeric_limits<std::int64_t>::min()))).view(),
            "-9223372036854775800");
}

// toUtf8 takes UTF-16 and UTF-32 views or strings; 0xD800 alone and 0x110000 each become U+FFFD.
TEST(Utf8, ConvertsWithReplacementOfInvalidUnits) {
  using plugins::influxDbClient::toUtf8;
  EXPECT_EQ(toUtf8(std::u16string_view(u"")), "");
  EXPECT_EQ(toUtf8(std::u16string_view(u"\U0001F600")), "\xF0\x9F\x98\x80");
  EXPECT_EQ(toUtf8(std::u16string{0xD800}), "\xEF\xBF\xBD");
  EXPECT_EQ(toUtf8(std::u32string{0x110000, U'a'}),
            "\xEF\xBF\xBD"
            "a");
}

}  // namespace
