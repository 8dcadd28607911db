// A reference reader of line protocol for tests: splits a line the way the
// database server's parser does, so tests can check that what was meant is
// what a server reads, not only that the bytes match.
//
// Scanning names and tag values: a separator right after a backslash is part
// of the text. Scanning a string field: a backslash makes the next byte
// ordinary. Unescaping: measurement names drop the backslash of "\," and
// "\ "; keys and tag values that of "\,", "\=" and "\ "; string fields that
// of "\"" and "\\". Every other backslash stays. (What the server was seen to
// do.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct FieldValue {
  enum class Type { floating, integer, unsignedInteger, boolean, string };
  Type type;
  std::string text;  // the number as written, "true"/"false", or the string unescaped
  friend bool operator==(const FieldValue&, const FieldValue&) = default;
};

struct ParsedLine {
  std::string measurement;
  std::vector<std::pair<std::string, std::string>> tags;
  std::vector<std::pair<std::string, FieldValue>> fields;
  std::string timestamp;
};

// The line (without its line feed), or nothing when a server would refuse it.
std::optional<ParsedLine> parseLine(std::string_view line);

// Every line of a payload; nothing when one of them would be refused.
std::optional<std::vector<ParsedLine>> parsePayload(std::string_view payload);

// What a server reads back of a text written by the writer: as a measurement
// name, key or tag value (a line feed arrives as backslash-n, final
// backslashes are dropped, an empty text arrives as two double quotes), and as
// a string field (line feed, carriage return and tab arrive as backslash-n,
// -r and -t).
std::string meantElement(std::string_view text);
std::string meantStringField(std::string_view text);

}  // namespace testing_support
