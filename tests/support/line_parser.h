// A reference reader of line protocol for tests: reads a payload the way the
// database server's reader does, so tests can check that what was meant is
// what a server reads, not only that the bytes match.
//
// Finding a line's end: a backslash takes the byte after it along, and in the
// fields a double quote after an equals sign opens a string. Splitting the
// line: in names and tag values a separator right after any backslash is part
// of the text; in a string field a backslash makes the next byte ordinary.
// Blanks (space, tab, NUL) before a line and before its fields are skipped; a
// line that then begins with "#" is a comment. Unescaping drops the backslash
// of "\," "\ " and "\=" in every name and tag value, and of "\"" also in
// measurement names and field keys; in string fields that of "\"" and "\\".
// Every other backslash stays. (What the server's reader was seen to do.)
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

// The line (without its line feed), or nothing when a server would refuse it
// or skip it as a comment.
std::optional<ParsedLine> parseLine(std::string_view line);

// Every point of a payload (comments and blank lines skipped); nothing when
// one of its lines would be refused.
std::optional<std::vector<ParsedLine>> parsePayload(std::string_view payload);

// What a server reads back of a text written by the writer: as a measurement
// name, key or tag value (a line feed arrives as backslash-n, backslashes
// right before a space and at the end are dropped, an empty text arrives as
// two double quotes), and as
// a string field (line feed, carriage return and tab arrive as backslash-n,
// -r and -t).
std::string meantElement(std::string_view text);
std::string meantStringField(std::string_view text);

}  // namespace testing_support
