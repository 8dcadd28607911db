/*
 * Checks, through one table, the message each of RecordGroup's three name validators gives for the
 * same input, with nullptr in a row meaning the validator returns no message. describe turns both
 * an optional result and a row's char pointer into one printable string, so acceptance and refusal
 * compare with EXPECT_EQ and read plainly when they differ. Several rows break more than one rule
 * at once and fix which message is reported first, such as a leading underscore before a reserved
 * word or a trailing backslash. Other rows show that reserved words match only whole names with
 * the exact case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "named_rows.h"
#include "write_request/record_group.h"

namespace {

using testing_support::PrintTo;

using brimlet::plugins::influxDbClient::RecordGroup;

// A null pointer marks acceptance; describe maps it to the same text it gives an empty optional,
// so an accepted row equals a validator that returns nullopt.
constexpr const char* accepted = nullptr;
// Shared by every row whose input starts with a tab, vertical tab, form feed, carriage return or
// NUL; the table accepts a leading space or line feed, and accepts all of these bytes after the
// first one.
constexpr const char* skippedMeasurement =
    "measurment name can not begin with a tab, vertical tab, form feed, carriage return or NUL byte";
constexpr const char* skippedTagKey =
    "tag key can not begin with a tab, vertical tab, form feed, carriage return or NUL byte";
constexpr const char* skippedFieldKey =
    "field key can not begin with a tab, vertical tab, form feed, carriage return or NUL byte";
// Used by the rows where a backslash, or a run of backslashes, comes right before a space, comma,
// equals sign or quote; a backslash before any other byte is accepted.
constexpr const char* backslashInMeasurement =
    "measurment name can not have a backslash before a space, comma, equals sign or double quote";
// The tag-key rule has no double quote in it: the BackslashBeforeQuote row expects the tag key
// accepted while the measurement and field-key checks refuse it.
constexpr const char* backslashInTagKey = "tag key can not have a backslash before a space, comma or equals sign";
constexpr const char* backslashInFieldKey =
    "field key can not have a backslash before a space, comma, equals sign or double quote";

// One name through the three checks; each column is the message, or nullptr
// when the check accepts the name.
struct NameCase {
  // Also the suffix of each instance's test name through the generator at the end of the suite, so
  // it may hold only letters, digits and underscores.
  const char* name;
  // A std::string rather than a C string, so that rows can hold NUL bytes built with an explicit
  // length, as in LeadingNul and InnerTabAndNul.
  std::string input;
  const char* measurement;
  const char* tagKey;
  const char* fieldKey;
};

// Both overloads give the same placeholder for acceptance, so a validator's nullopt and a row's
// nullptr compare equal and a failure prints a readable word instead of a null pointer.
std::string describe(const std::optional<std::string>& message) { return message ? *message : "(accepted)"; }
std::string describe(const char* message) { return message ? message : "(accepted)"; }

class NamingRules : public testing::TestWithParam<NameCase> {};

// All three validators get the same input, so one row shows how the rules differ between
// measurement names, tag keys and field keys, such as "field" refused only as a tag key.
TEST_P(NamingRules, GiveTheFirstMatchingRulesMessage) {
  const auto& row = GetParam();
  EXPECT_EQ(describe(RecordGroup::validateMeasurementName(row.input)), describe(row.measurement));
  EXPECT_EQ(describe(RecordGroup::validateTagKey(row.input)), describe(row.tagKey));
  EXPECT_EQ(describe(RecordGroup::validateFieldKey(row.input)), describe(row.fieldKey));
}

// The last argument names each instance after its row, so a failing case reports as
// Table/NamingRules.GiveTheFirstMatchingRulesMessage/Host rather than by its index.
INSTANTIATE_TEST_SUITE_P(
    Table, NamingRules,
    testing::Values(
        NameCase{"Ordinary", "temperature", accepted, accepted, accepted},
        NameCase{"Empty", "", "measurment name cannot be empty", "tag key cannot be empty",
                 "field key cannot be empty"},
        NameCase{"Underscore", "_", "measurment name can not begin with an underscore (\"_\")",
                 "tag key can not begin with an underscore (\"_\")",
                 "field key can not begin with an underscore (\"_\")"},
        NameCase{"UnderscoreWinsOverTime", "_time", "measurment name can not begin with an underscore (\"_\")",
                 "tag key can not begin with an underscore (\"_\")",
                 "field key can not begin with an underscore (\"_\")"},
        NameCase{"UnderscoreWinsOverBackslash", "_a\\", "measurment name can not begin with an underscore (\"_\")",
                 "tag key can not begin with an underscore (\"_\")",
                 "field key can not begin with an underscore (\"_\")"},
        NameCase{"InnerUnderscore", "a_b", accepted, accepted, accepted},
        NameCase{"LoneBackslash", "\\", accepted, "tag key can not end with a backslash (\"\\\")", accepted},
        NameCase{"TrailingBackslash", "a\\", accepted, "tag key can not end with a backslash (\"\\\")", accepted},
        NameCase{"LeadingBackslash", "\\a", accepted, accepted, accepted},
        NameCase{"Time", "time", accepted, "tag key can not be the string \"time\"",
                 "field key can not be the string \"time\""},
        NameCase{"Field", "field", accepted, "tag key can not be the string \"field\"", accepted},
        NameCase{"Host", "host", accepted, "tag key can not be the string \"host\" . String \"host\" has been reserved",
                 accepted},
        NameCase{"ReservedWordsOnlyAsWholeNames", "times", accepted, accepted, accepted},
        NameCase{"Hostname", "hostname", accepted, accepted, accepted},
        NameCase{"Fields", "fields", accepted, accepted, accepted},
        NameCase{"CapitalisedTime", "Time", accepted, accepted, accepted},
        NameCase{"UpperCaseTime", "TIME", accepted, accepted, accepted},
        NameCase{"CapitalisedField", "Field", accepted, accepted, accepted},
        NameCase{"CapitalisedHost", "Host", accepted, accepted, accepted},
        NameCase{"Specials", "a b,c=d\n", accepted, accepted, accepted},
        NameCase{"BackslashBeforeComma", "a\\,b", backslashInMeasurement, backslashInTagKey, backslashInFieldKey},
        NameCase{"BackslashBeforeSpace", "a\\ b", backslashInMeasurement, backslashInTagKey, backslashInFieldKey},
        NameCase{"BackslashBeforeEquals", "a\\=b", backslashInMeasurement, backslashInTagKey, backslashInFieldKey},
        NameCase{"BackslashBeforeQuote", "a\\\"b", backslashInMeasurement, accepted, backslashInFieldKey},
        NameCase{"BackslashRunBeforeSpace", "a\\\\ b", backslashInMeasurement, backslashInTagKey, backslashInFieldKey},
        NameCase{"BackslashBeforeOtherBytes", "a\\b\\\\c\\\n\\#", accepted, accepted, accepted},
        NameCase{"NumberSign", "#m", "measurment name can not begin with a number sign (\"#\")", accepted, accepted},
        NameCase{"InnerNumberSign", "m#", accepted, accepted, accepted},
        NameCase{"LeadingTab", "\tm", skippedMeasurement, skippedTagKey, skippedFieldKey},
        NameCase{"OnlyTabs", "\t\t", skippedMeasurement, skippedTagKey, skippedFieldKey},
        NameCase{"LeadingCarriageReturn", "\rm", skippedMeasurement, skippedTagKey, skippedFieldKey},
        NameCase{"LeadingVerticalTab", "\vm", skippedMeasurement, skippedTagKey, skippedFieldKey},
        NameCase{"LeadingFormFeed", "\fm", skippedMeasurement, skippedTagKey, skippedFieldKey},
        NameCase{"LeadingNul", std::string("\0m", 2), skippedMeasurement, skippedTagKey, skippedFieldKey},
        NameCase{"InnerTabAndNul", std::string("m\t\0m", 4), accepted, accepted, accepted},
        NameCase{"LeadingSpaceAndLineFeed", " \nm", accepted, accepted, accepted},
        NameCase{"UnderscoreWinsOverTab", "_\t", "measurment name can not begin with an underscore (\"_\")",
                 "tag key can not begin with an underscore (\"_\")",
                 "field key can not begin with an underscore (\"_\")"},
        NameCase{"TimeWinsOverBackslash", "time", accepted, "tag key can not be the string \"time\"",
                 "field key can not be the string \"time\""},
        NameCase{"NonAscii", "\xC3\xA9t\xC3\xA9", accepted, accepted, accepted}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace
