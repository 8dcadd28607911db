#include "line_protocol/escape.h"

#include <array>
#include <cstdint>

namespace brimlet::plugins::influxDbClient {

namespace {

using ByteSet = std::array<bool, 256>;

constexpr ByteSet byteSet(std::string_view bytes) {
  ByteSet set{};
  for (char byte : bytes) set[static_cast<std::uint8_t>(byte)] = true;
  return set;
}

constexpr ByteSet measurementSpecials = byteSet(", \n");
constexpr ByteSet keySpecials = byteSet(" ,=\n");
constexpr ByteSet tagValueSpecials = byteSet(" ,=\n");
constexpr ByteSet stringFieldSpecials = byteSet("\n\r\t\"\\");

// Copies runs of ordinary bytes in one piece and escapes the bytes between.
template <typename Escape>
void appendWithEscapes(std::string& out, std::string_view text, const ByteSet& specials, Escape escape) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (i < text.size() && !specials[static_cast<std::uint8_t>(text[i])]) ++i;
    out.append(text.data() + run, i - run);
    if (i < text.size()) escape(out, text[i++]);
  }
}

void appendEscapedElement(std::string& out, std::string_view text, const ByteSet& specials) {
  const std::size_t start = out.size();
  appendWithEscapes(out, text, specials, [](std::string& to, char special) {
    to.push_back('\\');
    to.push_back(special == '\n' ? 'n' : special);
  });
  // A server reads a separator right after a backslash as escaped, so no
  // element may end in a backslash: final backslashes are dropped, all of
  // them (an escape written above always ends in its special byte).
  while (out.size() > start && out.back() == '\\') out.pop_back();
  if (out.size() == start) out.append("\"\"");
}

template <typename Append>
std::string escaped(std::string_view text, Append append) {
  std::string out;
  out.reserve(text.size() + 2);
  append(out, text);
  return out;
}

}  // namespace

void appendEscapedMeasurement(std::string& out, std::string_view name) {
  appendEscapedElement(out, name, measurementSpecials);
}

void appendEscapedKey(std::string& out, std::string_view key) { appendEscapedElement(out, key, keySpecials); }

void appendEscapedTagValue(std::string& out, std::string_view value) {
  appendEscapedElement(out, value, tagValueSpecials);
}

void appendEscapedStringField(std::string& out, std::string_view value) {
  out.push_back('"');
  appendWithEscapes(out, value, stringFieldSpecials, [](std::string& to, char special) {
    to.push_back('\\');
    switch (special) {
      case '\n':
        to.push_back('n');
        break;
      case '\r':
        to.push_back('r');
        break;
      case '\t':
        to.push_back('t');
        break;
      default:
        to.push_back(special);
    }
  });
  out.push_back('"');
}

std::string escapeMeasurement(std::string_view name) { return escaped(name, appendEscapedMeasurement); }
std::string escapeKey(std::string_view key) { return escaped(key, appendEscapedKey); }
std::string escapeTagValue(std::string_view value) { return escaped(value, appendEscapedTagValue); }
std::string escapeStringField(std::string_view value) { return escaped(value, appendEscapedStringField); }

}  // namespace brimlet::plugins::influxDbClient
