#include "line_protocol/escape.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace brimlet::plugins::influxDbClient {

namespace {

// One escaping rule: for each byte, the byte written after the backslash that
// escapes it (0 for a byte written as it is), and the same bytes as a list, so
// that a text can be searched for them a word at a time.
struct Rule {
  std::array<char, 256> escapes{};
  std::array<char, 8> specials{};
  std::size_t count = 0;

  constexpr Rule(std::string_view escaped, std::string_view written) {
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      escapes[static_cast<std::uint8_t>(escaped[i])] = written[i];
      specials[count++] = escaped[i];
    }
  }
  char escapeOf(char byte) const { return escapes[static_cast<std::uint8_t>(byte)]; }
};

constexpr Rule measurementRule(", \n", ", n");
constexpr Rule keyRule(" ,=\n", " ,=n");
constexpr Rule tagValueRule(" ,=\n", " ,=n");
constexpr Rule stringFieldRule("\n\r\t\"\\", "nrt\"\\");

// Every byte escaped, plus two quotes: enough for any of the rules.
constexpr std::size_t escapedBound(std::size_t length) { return 2 * length + 2; }

constexpr std::uint64_t lowSevenBits = 0x7F7F7F7F7F7F7F7F;
constexpr std::uint64_t highBits = 0x8080808080808080;

// The high bit set in each byte of `word` that is one of the rule's specials,
// and nothing else: no sum carries from one byte into the next.
std::uint64_t specialBytes(std::uint64_t word, const Rule& rule) {
  std::uint64_t found = 0;
  for (std::size_t i = 0; i < rule.count; ++i) {
    const std::uint64_t differs = word ^ (0x0101010101010101 * static_cast<std::uint8_t>(rule.specials[i]));
    found |= ~(((differs & lowSevenBits) + lowSevenBits) | differs) & highBits;
  }
  return found;
}

// Writing escapes eight input bytes at a time stores whole words, some bytes
// beyond the text's escaped end: callers ask for this much more room.
constexpr std::size_t wordSlack = 8;

// An escape written here never ends in a backslash, so backslashes at the end
// of what is written so far are the text's own.
char* dropOwnBackslashes(char* start, char* end) {
  while (end > start && end[-1] == '\\') --end;
  return end;
}

// Writes `text` escaped by `rule` at `start`, which has room for
// escapedBound(text.size()) + wordSlack bytes, and returns the end.
//
// Names and tag values (`element`) are read by two scanners that disagree
// about backslashes. The one that finds where a line ends takes them in pairs:
// to it, two backslashes and a space are an escaped backslash and a
// separator. The one that splits the line takes any backslash as escaping the
// byte after it. Both read a single backslash before a space as escaping it,
// and nothing else written before a space reads back as written, so a text's
// own backslashes right before a space are dropped, as are final ones (the
// separator after them would read as escaped).
//
// Texts are mostly bytes written as they are, so they are read eight at a
// time: a word without specials is stored whole; in one with specials, the
// bytes after each escape are stored again, shifted into place.
template <bool element>
char* writeEscapes(char* const start, std::string_view text, const Rule& rule) {
  char* to = start;
  const char* from = text.data();
  const char* const last = from + text.size();
  auto escape = [&](char byte) {
    if (element && byte == ' ') to = dropOwnBackslashes(start, to);
    *to++ = '\\';
    *to++ = rule.escapeOf(byte);
  };
  if constexpr (std::endian::native == std::endian::little) {
    for (; last - from >= 8; from += 8) {
      std::uint64_t word;
      std::memcpy(&word, from, 8);
      std::memcpy(to, &word, 8);
      std::size_t next = 0;  // the word's first byte not yet in place
      for (std::uint64_t found = specialBytes(word, rule); found != 0; found &= found - 1) {
        const auto special = static_cast<std::size_t>(std::countr_zero(found) / 8);
        to += special - next;
        escape(from[special]);
        next = special + 1;
        const std::uint64_t rest = next < 8 ? word >> (8 * next) : 0;
        std::memcpy(to, &rest, 8);
      }
      to += 8 - next;
    }
  }
  for (; from != last; ++from) {
    if (rule.escapeOf(*from)) {
      escape(*from);
    } else {
      *to++ = *from;
    }
  }
  return element ? dropOwnBackslashes(start, to) : to;
}

void appendEscapedElement(TextCursor& out, std::string_view text, const Rule& rule) {
  char* const start = out.room(escapedBound(text.size()) + wordSlack);
  char* end = writeEscapes<true>(start, text, rule);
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
  appendEscapedElement(out, name, measurementRule);
}

void appendEscapedKey(TextCursor& out, std::string_view key) { appendEscapedElement(out, key, keyRule); }

void appendEscapedTagValue(TextCursor& out, std::string_view value) { appendEscapedElement(out, value, tagValueRule); }

void appendEscapedStringField(TextCursor& out, std::string_view value) {
  char* to = out.room(escapedBound(value.size()) + wordSlack);
  *to++ = '"';
  to = writeEscapes<false>(to, value, stringFieldRule);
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
