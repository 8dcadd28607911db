// The escaping rules of line protocol, one per kind of element of a line.
//
// Each rule comes in three forms: escapeX returns a new string, appendEscapedX
// appends the same bytes to a string the caller owns or writes them at a
// cursor on the line being built, so escaping costs no allocation. All text is bytes; bytes
// 0x80-0xFF are never escaped. Pure functions; any thread.
//
// Measurement names, keys and tag values share one procedure: a backslash goes
// before each of the element's special characters, a line feed is written as
// backslash and "n" (a raw one would end the line), the text's own
// backslashes are removed where they end the text or stand right before a
// space (a server would read the separator after them as escaped, or the line
// end in the wrong place), and an empty result becomes two double quotes.
#pragma once

#include <string>
#include <string_view>

#include "line_protocol/text_cursor.h"

namespace brimlet::plugins::influxDbClient {

// Specials: comma, space.
std::string escapeMeasurement(std::string_view name);
void appendEscapedMeasurement(std::string& out, std::string_view name);
void appendEscapedMeasurement(TextCursor& out, std::string_view name);

// Tag keys and field keys. Specials: space, comma, equals sign.
std::string escapeKey(std::string_view key);
void appendEscapedKey(std::string& out, std::string_view key);
void appendEscapedKey(TextCursor& out, std::string_view key);

// Specials: space, comma, equals sign.
std::string escapeTagValue(std::string_view value);
void appendEscapedTagValue(std::string& out, std::string_view value);
void appendEscapedTagValue(TextCursor& out, std::string_view value);

// A string field value in double quotes: line feed, carriage return and tab
// become backslash-n, -r and -t; a double quote and a backslash get a
// backslash before them.
std::string escapeStringField(std::string_view value);
void appendEscapedStringField(std::string& out, std::string_view value);
void appendEscapedStringField(TextCursor& out, std::string_view value);

}  // namespace brimlet::plugins::influxDbClient
