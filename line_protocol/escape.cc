#include "line_protocol/escape.h"

#include <array>
#include <cstdint>

namespace brimlet::plugins::influxDbClient {

namespace {

// For each byte, the byte written after the backslash that escapes it; 0 for
// a byte written as it is.
using EscapeTable = std::array<char, 256>;

constexpr EscapeTable escapeTable(std::string_view specials) {
  EscapeTable table{};
  for (char byte : specials) table[static_cast<std::uint8_t>(byte)] = byte;
  table['\n'] = 'n';
  return table;
}

constexpr EscapeTable measurementEscapes = escapeTable(", \n");
constexpr EscapeTable keyEscapes = escapeTable(" ,=\n");
constexpr EscapeTable tagValueEscapes = escapeTable(" ,=\n");
constexpr EscapeTable stringFieldEscapes = [] {
  EscapeTable table = escapeTable("\n\"\\");
  table['\r'] = 'r';
  table['\t'] = 't';
  return table;
}();

// Every byte escaped, plus two quotes: enough for any of the rules.
constexpr std::size_t escapedBound(std::size_t length) { return 2 * length + 2; }

char* writeEscapes(char* to, std::string_view text, const EscapeTable& escapes) {
  for (char byte : text) {
    if (const char escape = escapes[static_cast<std::uint8_t>(byte)]) {
      *to++ = '\\';
      *to++ = escape;
    } else {
      *to++ = byte;
    }
  }
  return to;
}

// An escape written here never ends in a backslash, so backslashes at the end
// of what is written so far are the text's own.
char* dropOwnBackslashes(char* start, char* end) {
  while (end > start && end[-1] == '\\') --end;
  return end;
}

// Names and tag values are read by two scanners that disagree about
// backslashes. The one that finds where a line ends takes them in pairs: to
// it, two backslashes and a space are an escaped backslash and a separator.
// The one that splits the line takes any backslash as escaping the byte after
// it. Both read a single backslash before a space as escaping it, and nothing
// else written before a space reads back as written, so a text's own
// backslashes right before a space are dropped, as are final ones (the
// separator after them would read as escaped).
char* writeElementEscapes(char* const start, std::string_view text, const EscapeTable& escapes) {
  char* to = start;
  for (char byte : text) {
    if (const char escape = escapes[static_cast<std::uint8_t>(byte)]) {
      if (byte == ' ') to = dropOwnBackslashes(start, to);
      *to++ = '\\';
      *to++ = escape;
    } else {
      *to++ = byte;
    }
  }
  return dropOwnBackslashes(start, to);
}

void appendEscapedElement(TextCursor& out, std::string_view text, const EscapeTable& escapes) {
  char* const start = out.room(escapedBound(text.size()));
  char* end = writeElementEscapes(start, text, escapes);
  if (end == start) {
    *end++ = '"';
    *end++ = '"';
  }
  out.advanceTo(end);
}

// The string form of a cursor-form rule.
template <void (*append)(TextCursor&, std::string_view)>
void appendToString(std::string& out, std::string_view text) {
  TextCursor cursor(out);
  append(cursor, text);
  cursor.commit();
}

// The new strings are kept for as long as the configuration lives (escaped
// names and keys): none keeps the room the cursor wrote in.
template <void (*append)(TextCursor&, std::string_view)>
std::string escaped(std::string_view text) {
  std::string out;
  appendToString<append>(out, text);
  out.shrink_to_fit();
  return out;
}

}  // namespace

void appendEscapedMeasurement(TextCursor& out, std::string_view name) {
  appendEscapedElement(out, name, measurementEscapes);
}

void appendEscapedKey(TextCursor& out, std::string_view key) { appendEscapedElement(out, key, keyEscapes); }

void appendEscapedTagValue(TextCursor& out, std::string_view value) {
  appendEscapedElement(out, value, tagValueEscapes);
}

void appendEscapedStringField(TextCursor& out, std::string_view value) {
  char* to = out.room(escapedBound(value.size()));
  *to++ = '"';
  to = writeEscapes(to, value, stringFieldEscapes);
  *to++ = '"';
  out.advanceTo(to);
}

void appendEscapedMeasurement(std::string& out, std::string_view name) {
  appendToString<appendEscapedMeasurement>(out, name);
}
void appendEscapedKey(std::string& out, std::string_view key) { appendToString<appendEscapedKey>(out, key); }
void appendEscapedTagValue(std::string& out, std::string_view value) {
  appendToString<appendEscapedTagValue>(out, value);
}
void appendEscapedStringField(std::string& out, std::string_view value) {
  appendToString<appendEscapedStringField>(out, value);
}

std::string escapeMeasurement(std::string_view name) { return escaped<appendEscapedMeasurement>(name); }
std::string escapeKey(std::string_view key) { return escaped<appendEscapedKey>(key); }
std::string escapeTagValue(std::string_view value) { return escaped<appendEscapedTagValue>(value); }
std::string escapeStringField(std::string_view value) { return escaped<appendEscapedStringField>(value); }

}  // namespace brimlet::plugins::influxDbClient
