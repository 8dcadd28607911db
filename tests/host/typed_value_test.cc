/*
 * Checks three parts of the host model: reading RFC 3339 times as ticks, decoding a JSON value by
 * the name of an attribute type, and building a value generator from its settings. The error
 * tables parse a short JSON text and call decodeTypedValue or makeGenerator. Each call must throw
 * a decoder exception with the exact message, and value errors must also carry the column where
 * they were located. Each row's name becomes its test name, and a last test reads a float counter
 * started beyond the float range.
 */
#include "typed_value.h"

#include <any>
#include <limits>

#include "generators.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "brimlet/utils/json/decoder/document.h"
#include "brimlet/utils/json/decoder/exception.h"
#include "named_rows.h"

namespace {

using testing_support::PrintTo;

using namespace brimlet;

// The counts show ten million ticks per second: 1700000000 seconds after the epoch is
// 17000000000000000, and seven fraction digits add exactly 1234567 ticks, while .5 adds 5000000.
// Lower-case t and z are accepted. Eight fraction digits, an offset other than Z, an impossible
// date, a space separator and a dot without digits are all refused.
TEST(Rfc3339, ReadsUtcTimesWithUpToSevenFractionDigits) {
  auto ticks = [](const char* text) {
    auto time = model::parseRfc3339(text);
    // A refused text gives an empty result, shown as "(none)" so that it compares as a string like
    // the tick counts.
    return time ? std::to_string(time->time_since_epoch().count()) : std::string("(none)");
  };
  EXPECT_EQ(ticks("2023-11-14T22:13:20.1234567Z"), "17000000001234567");
  EXPECT_EQ(ticks("2023-11-14T22:13:20Z"), "17000000000000000");
  EXPECT_EQ(ticks("2023-11-14t22:13:20.5z"), "17000000005000000");
  EXPECT_EQ(ticks("1970-01-01T00:00:00Z"), "0");
  // Times before the epoch are negative: 23:59:59 is -10000000 ticks, and .9999999 brings it to
  // -1.
  EXPECT_EQ(ticks("1969-12-31T23:59:59.9999999Z"), "-1");
  EXPECT_EQ(ticks("2023-11-14T22:13:20.12345678Z"), "(none)");
  EXPECT_EQ(ticks("2023-11-14T22:13:20+01:00"), "(none)");
  EXPECT_EQ(ticks("2023-02-30T00:00:00Z"), "(none)");
  EXPECT_EQ(ticks("2023-11-14 22:13:20Z"), "(none)");
  EXPECT_EQ(ticks("2023-11-14T22:13:20.Z"), "(none)");
}

// The column defaults to 2 because the test puts one space before the JSON, so an error at the
// start of the value is at column 2. A row whose error lies inside the value, such as at an array
// element, sets its own column.
struct BadValue {
  const char* name;
  const char* type;
  const char* json;
  const char* message;
  unsigned column = 2;
};

class TypedValueErrors : public testing::TestWithParam<BadValue> {};

TEST_P(TypedValueErrors, AreLocatedAtTheValue) {
  const auto& row = GetParam();
  auto document = utils::json::decoder::Document::parse("model.json", std::string(" ") + row.json);
  try {
    model::decodeTypedValue(row.type, document.root());
    // Reached only when nothing is thrown, which fails the row.
    FAIL();
  } catch (const utils::json::decoder::Exception& error) {
    EXPECT_EQ(error.message(), row.message);
    EXPECT_EQ(error.location().column(), row.column);
  }
}

// 2147483648 is one past the largest int32, and 1e39 is above the largest float, about 3.4e38. In
// CodeUnitTooLarge, 65536 is one past the largest UTF-16 code unit and sits at column 3, after the
// space and the bracket.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedValueErrors,
    testing::Values(
        BadValue{"UnknownType", "decimal", "1", "unknown attribute type \"decimal\""},
        BadValue{"IntegerWithFraction", "int64", "1.5", "expected an integer, found 1.5"},
        BadValue{"Int32OutOfRange", "int32", "2147483648",
                 "number 2147483648 is out of range (allowed: from -2147483648 to 2147483647)"},
        BadValue{"NegativeUnsigned", "uint64", "-1", "expected an integer, found -1"},
        BadValue{"FloatOutOfRange", "float", "1e39", "number 1e39 is out of range"},
        BadValue{"StringForNumber", "double", "\"1\"", "expected a number, or \"NaN\", \"Infinity\" or \"-Infinity\""},
        BadValue{"StringForInteger", "int64", "\"1\"", "expected a number, found a string"},
        BadValue{"BadTime", "time", "\"yesterday\"", "expected a time such as \"2023-11-14T22:13:20.1234567Z\""},
        BadValue{"BadQuality", "quality", "\"good\"", "expected a quality \"Good\", \"Uncertain\" or \"Bad\""},
        BadValue{"BadUuid", "uuid", "\"x\"", "expected a UUID such as \"30983b7e-5691-4947-a0ef-d74e33c256ae\""},
        BadValue{"CodeUnitTooLarge", "u16string", "[65536]",
                 "number 65536 is out of range (allowed: code units from 0 to 65535)", 3}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace

namespace {

struct BadGenerator {
  const char* name;
  const char* type;
  const char* json;  // {"GENERATOR": SETTINGS}
  const char* message;
};

class GeneratorErrors : public testing::TestWithParam<BadGenerator> {};

TEST_P(GeneratorErrors, AreLocatedHostErrors) {
  const auto& row = GetParam();
  auto document = utils::json::decoder::Document::parse("model.json", row.json);
  // The document's only member names the generator and holds its settings; the structured binding
  // takes both from the first member.
  auto [name, settings] = *document.root().asObject().begin();
  try {
    model::makeGenerator(row.type, name, settings);
    FAIL();
  } catch (const utils::json::decoder::Exception& error) {
    EXPECT_EQ(error.message(), row.message);
  }
}

// A seed of -1 and one of 1.5 give the same message. The range from -1e308 to 1e308 is refused
// because its width, 2e308, is beyond the largest double, about 1.8e308.
INSTANTIATE_TEST_SUITE_P(Table, GeneratorErrors,
                         testing::Values(BadGenerator{"NegativeSeed", "double", R"({"random": {"seed": -1}})",
                                                      "the seed of a random value must be an unsigned integer"},
                                         BadGenerator{"FractionalSeed", "double", R"({"random": {"seed": 1.5}})",
                                                      "the seed of a random value must be an unsigned integer"},
                                         BadGenerator{"RangeTooWide", "double",
                                                      R"({"random": {"min": -1e308, "max": 1e308}})",
                                                      "the range of a random value is too wide"},
                                         BadGenerator{"MinAboveMax", "double", R"({"random": {"min": 2, "max": 1}})",
                                                      "the minimum of a random value exceeds its maximum"},
                                         BadGenerator{"SineWithoutPeriod", "double", R"({"sine": {"period": 0}})",
                                                      "the period of a sine must be positive"},
                                         BadGenerator{"NowNeedsTime", "double", R"({"now": {}})",
                                                      "the generator \"now\" needs the type \"time\""},
                                         BadGenerator{"CounterNeedsANumber", "string", R"({"counter": {}})",
                                                      "the generator \"counter\" needs a numeric type"},
                                         BadGenerator{"UnknownSetting", "double", R"({"counter": {"begin": 1}})",
                                                      "unknown parameter \"begin\""}),
                         [](const auto& instance) { return instance.param.name; });

// 1e300 is far above the largest float, so the value read is float infinity; any_cast<float> also
// requires the stored type to be exactly float.
TEST(Generators, FloatCounterBeyondTheFloatRangeIsInfinite) {
  auto document = utils::json::decoder::Document::parse("model.json", R"({"counter": {"start": 1e300}})");
  auto [name, settings] = *document.root().asObject().begin();
  auto attribute = model::makeGenerator("float", name, settings);
  EXPECT_EQ(std::any_cast<float>(attribute->read()), std::numeric_limits<float>::infinity());
}

}  // namespace
