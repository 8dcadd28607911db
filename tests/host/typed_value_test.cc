#include "typed_value.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "brimlet/utils/json/decoder/document.h"
#include "brimlet/utils/json/decoder/exception.h"

namespace {

using namespace brimlet;

TEST(Rfc3339, ReadsUtcTimesWithUpToSevenFractionDigits) {
  auto ticks = [](const char* text) {
    auto time = model::parseRfc3339(text);
    return time ? std::to_string(time->time_since_epoch().count()) : std::string("(none)");
  };
  EXPECT_EQ(ticks("2023-11-14T22:13:20.1234567Z"), "17000000001234567");
  EXPECT_EQ(ticks("2023-11-14T22:13:20Z"), "17000000000000000");
  EXPECT_EQ(ticks("2023-11-14t22:13:20.5z"), "17000000005000000");
  EXPECT_EQ(ticks("1970-01-01T00:00:00Z"), "0");
  EXPECT_EQ(ticks("1969-12-31T23:59:59.9999999Z"), "-1");
  EXPECT_EQ(ticks("2023-11-14T22:13:20.12345678Z"), "(none)");
  EXPECT_EQ(ticks("2023-11-14T22:13:20+01:00"), "(none)");
  EXPECT_EQ(ticks("2023-02-30T00:00:00Z"), "(none)");
  EXPECT_EQ(ticks("2023-11-14 22:13:20Z"), "(none)");
  EXPECT_EQ(ticks("2023-11-14T22:13:20.Z"), "(none)");
}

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
    FAIL();
  } catch (const utils::json::decoder::Exception& error) {
    EXPECT_EQ(error.message(), row.message);
    EXPECT_EQ(error.location().column(), row.column);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedValueErrors,
    testing::Values(
        BadValue{"UnknownType", "decimal", "1", "unknown attribute type \"decimal\""},
        BadValue{"IntegerWithFraction", "int64", "1.5", "expected an integer, found 1.5"},
        BadValue{"Int32OutOfRange", "int32", "2147483648", "number 2147483648 is out of range"},
        BadValue{"NegativeUnsigned", "uint64", "-1", "expected an integer, found -1"},
        BadValue{"FloatOutOfRange", "float", "1e39", "number 1e39 is out of range"},
        BadValue{"StringForNumber", "double", "\"1\"", "expected a number, or \"NaN\", \"Infinity\" or \"-Infinity\""},
        BadValue{"StringForInteger", "int64", "\"1\"", "expected a number, found a string"},
        BadValue{"BadTime", "time", "\"yesterday\"", "expected a time such as \"2023-11-14T22:13:20.1234567Z\""},
        BadValue{"BadQuality", "quality", "\"good\"", "expected a quality \"Good\", \"Uncertain\" or \"Bad\""},
        BadValue{"BadUuid", "uuid", "\"x\"", "expected a UUID such as \"30983b7e-5691-4947-a0ef-d74e33c256ae\""},
        BadValue{"CodeUnitTooLarge", "u16string", "[65536]", "number 65536 is out of range", 3}),
    [](const auto& info) { return info.param.name; });

}  // namespace
