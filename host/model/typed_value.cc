/*
 * Decodes a model file's JSON value into a std::any of the named attribute type. decodeTypedValue
 * dispatches on the type name: integer and floating parse the number text with std::from_chars,
 * wideText builds the wide strings, and parseRfc3339 reads times. The remaining types read the
 * string or boolean directly. Every failure goes through fail or the value's range error, so it
 * carries the location of the offending JSON value.
 */
#include "typed_value.h"

#include <charconv>
#include <cstdint>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "brimlet/data/quality.h"
#include "brimlet/utils/core/uuid.h"
#include "brimlet/utils/json/decoder/exception.h"
#include "quote.h"

namespace brimlet::model {

namespace {

using utils::json::decoder::throwWithLocation;
using utils::json::decoder::Value;

[[noreturn]] void fail(const Value& json, const std::string& message) {
  throwWithLocation(json.location(), std::runtime_error(message));
}

template <typename Integer>
Integer integer(const Value& json) {
  std::string_view text = json.parseNumberString();
  Integer number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // "1.5" stops at the dot and "-1" is rejected for unsigned types; both end in the not-an-integer
  // error. Only overflow gets the range message.
  if (error == std::errc::result_out_of_range)
    json.throwRangeError("from " + std::to_string(std::numeric_limits<Integer>::min()) + " to " +
                         std::to_string(std::numeric_limits<Integer>::max()));
  if (error != std::errc() || end != text.data() + text.size())
    fail(json, "expected an integer, found " + std::string(text));
  return number;
}

// JSON has no NaN or infinities; a model file writes them as these strings.
template <typename Floating>
Floating floating(const Value& json) {
  // Strings are handled first, since only the three special names may be strings. "1e400" read as
  // double overflows and gets the range error.
  if (json.type() == utils::json::decoder::Type::string) {
    std::string_view special = json.asString().view();
    if (special == "NaN") return std::numeric_limits<Floating>::quiet_NaN();
    if (special == "Infinity") return std::numeric_limits<Floating>::infinity();
    if (special == "-Infinity") return -std::numeric_limits<Floating>::infinity();
    fail(json, "expected a number, or \"NaN\", \"Infinity\" or \"-Infinity\"");
  }
  std::string_view text = json.parseNumberString();
  Floating number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error == std::errc::result_out_of_range) json.throwRangeError();
  if (error != std::errc() || end != text.data() + text.size()) fail(json, "unreadable number " + std::string(text));
  return number;
}

// UTF-8 of a JSON string (valid: the decoder checks it) to code points.
std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length and its payload bits. For C3 A9: length 2, point
    // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? byte : length == 2 ? byte & 0x1Fu : length == 3 ? byte & 0x0Fu : byte & 0x07u;
    // The bound stops at the end of the text, so a cut sequence yields a partial point instead of
    // a read past the end.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    points.push_back(point);
    i += length;
  }
  return points;
}

// A wide text from a string, or from an array of code units taken as they are
// (so a test can write a lone surrogate).
template <typename Text>
Text wideText(const Value& json, bool utf16) {
  Text text;
  if (json.type() == utils::json::decoder::Type::array) {
    // Units are checked only against the unit range, not as code points, so lone surrogates pass
    // through unchanged.
    for (auto unit : json.asArray()) {
      // Each unit is parsed as uint32, so a unit above 4294967295 is already a range error here.
      auto number = integer<std::uint32_t>(unit);
      if (number > std::numeric_limits<typename Text::value_type>::max() || (utf16 && number > 0xFFFF))
        unit.throwRangeError("code units from 0 to " +
                             std::to_string(utf16 ? 0xFFFFull
                                                  : static_cast<unsigned long long>(
                                                        std::numeric_limits<typename Text::value_type>::max())));
      text.push_back(static_cast<typename Text::value_type>(number));
    }
    return text;
  }
  for (char32_t point : codePoints(json.asString().view())) {
    // Points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving D83D
    // then DE00.
    if (utf16 && point > 0xFFFF) {
      point -= 0x10000;
      text.push_back(static_cast<typename Text::value_type>(0xD800 + (point >> 10)));
      text.push_back(static_cast<typename Text::value_type>(0xDC00 + (point & 0x3FF)));
    } else {
      text.push_back(static_cast<typename Text::value_type>(point));
    }
  }
  return text;
}

// isValueType checks against this list, so the list must name each type decodeTypedValue handles.
const std::vector<std::string_view> valueTypes = {"double",    "float",     "int64",   "uint64", "int32",
                                                  "bool",      "time",      "quality", "string", "u8string",
                                                  "u16string", "u32string", "wstring", "uuid"};

}  // namespace

bool isValueType(std::string_view type) {
  for (auto known : valueTypes)
    if (known == type) return true;
  return false;
}

std::any decodeTypedValue(std::string_view type, const Value& json) {
  // Null is checked first, so every type, even an unknown one, accepts it as no value.
  if (json.isNull()) return {};
  if (type == "double") return floating<double>(json);
  if (type == "float") return floating<float>(json);
  if (type == "int64") return integer<std::int64_t>(json);
  if (type == "uint64") return integer<std::uint64_t>(json);
  if (type == "int32") return integer<std::int32_t>(json);
  if (type == "bool") return json.asBool();
  if (type == "time") {
    auto time = parseRfc3339(json.asString().view());
    if (!time) fail(json, "expected a time such as \"2023-11-14T22:13:20.1234567Z\"");
    return *time;
  }
  if (type == "quality") {
    std::string_view name = json.asString().view();
    if (name == "Good") return data::Quality::good;
    if (name == "Uncertain") return data::Quality::uncertain;
    if (name == "Bad") return data::Quality::bad;
    fail(json, "expected a quality \"Good\", \"Uncertain\" or \"Bad\"");
  }
  if (type == "string") return std::string(json.asString().view());
  if (type == "u8string") {
    std::string_view text = json.asString().view();
    // The bytes are copied unchanged as char8_t.
    return std::u8string(text.begin(), text.end());
  }
  if (type == "u16string") return wideText<std::u16string>(json, true);
  if (type == "u32string") return wideText<std::u32string>(json, false);
  // wstring follows the UTF-16 rules when wchar_t is two bytes and the UTF-32 rules otherwise.
  if (type == "wstring") return wideText<std::wstring>(json, sizeof(wchar_t) == 2);
  if (type == "uuid") {
    try {
      return utils::core::Uuid::fromString(json.asString().view());
    } catch (const std::invalid_argument&) {
      fail(json, "expected a UUID such as \"30983b7e-5691-4947-a0ef-d74e33c256ae\"");
    }
  }
  // fail never returns, so no value is needed after it.
  fail(json, "unknown attribute type " + utils::string::quote(type));
}

std::optional<data::TimePoint> parseRfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fffffff]Z
  auto digits = [&](std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  // The size check guarantees the 19 fixed characters plus one more, so text[19] below is in
  // range.
  if (text.size() < 20 || !digits(0, 4, year) || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' ||
      !digits(8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(11, 2, hour) || text[13] != ':' ||
      !digits(14, 2, minute) || text[16] != ':' || !digits(17, 2, second))
    return std::nullopt;
  // The day is only checked up to 31 here; a day beyond the end of its month is caught after
  // timegm. A leap second of 60 is rejected.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::size_t at = 19;
  std::int64_t fraction = 0;
  if (text[at] == '.') {
    std::size_t first = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    std::size_t count = at - first;
    // More than seven digits is rejected, which also keeps value within int. The digits are padded
    // to ticks of 100 ns: ".5" gives 5000000.
    if (count == 0 || count > 7) return std::nullopt;
    int value = 0;
    digits(first, count, value);
    fraction = value;
    for (std::size_t i = count; i < 7; ++i) fraction *= 10;
  }
  // Exactly one Z must close the text, so offsets such as +01:00 are rejected.
  if (at + 1 != text.size() || (text[at] != 'Z' && text[at] != 'z')) return std::nullopt;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the parts as UTC and normalises them. An impossible date such as February 30
  // rolls into March, which the day check below detects.
  std::int64_t seconds = timegm(&parts);
  if (parts.tm_mday != day) return std::nullopt;  // such as February 30th
  return data::TimePoint(data::Ticks(seconds * 10'000'000 + fraction));
}

}  // namespace brimlet::model
