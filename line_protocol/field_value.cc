#include "line_protocol/field_value.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "brimlet/data/quality.h"
#include "brimlet/data/time_point.h"
#include "brimlet/utils/core/uuid.h"
#include "brimlet/utils/numeric/format_number.h"
#include "line_protocol/escape.h"
#include "line_protocol/timestamp.h"
#include "line_protocol/utf8.h"

namespace brimlet::plugins::influxDbClient {

namespace {

using utils::numeric::detail::formatNumber;
using utils::numeric::detail::maxNumberLength;

template <typename Number>
void appendNumber(TextCursor& out, Number value, char suffix = '\0') {
  char* to = out.room(maxNumberLength<Number> + 1);
  to += formatNumber<char>(to, value);
  if (suffix != '\0') *to++ = suffix;
  out.advanceTo(to);
}

// "00" to "99", for writing decimal digits two at a time.
constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

std::size_t decimalDigits(std::uint64_t value) {
  for (std::size_t count = 1;; count += 4, value /= 10000) {
    if (value < 10) return count;
    if (value < 100) return count + 1;
    if (value < 1000) return count + 2;
    if (value < 10000) return count + 3;
  }
}

// Plain decimal, as the host writes integers; inline, because integer fields
// are the most common and the host's general formatter costs a call and a
// dispatch for each. Written from the last digit back, two at a time.
char* writeDecimal(char* to, std::uint64_t value) {
  char* const end = to + decimalDigits(value);
  char* first = end;
  for (; value >= 100; value /= 100) {
    first -= 2;
    std::memcpy(first, digitPairs + 2 * (value % 100), 2);
  }
  if (value >= 10) {
    std::memcpy(first - 2, digitPairs + 2 * value, 2);
  } else {
    first[-1] = static_cast<char>('0' + value);
  }
  return end;
}

void appendInteger(TextCursor& out, std::uint64_t value, char suffix) {
  char* to = writeDecimal(out.room(maxNumberLength<std::uint64_t> + 1), value);
  *to++ = suffix;
  out.advanceTo(to);
}

void appendInteger(TextCursor& out, std::int64_t value, char suffix) {
  char* to = out.room(maxNumberLength<std::int64_t> + 1);
  auto magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *to++ = '-';
    magnitude = 0 - magnitude;  // also right for the smallest value, whose negation does not fit
  }
  to = writeDecimal(to, magnitude);
  *to++ = suffix;
  out.advanceTo(to);
}

template <typename Floating>
bool appendFloating(TextCursor& out, Floating value) {
  if (!std::isfinite(value)) return false;
  appendNumber(out, value);
  return true;
}

// The value types, in the order they are tested.
enum class ValueType {
  float64,
  float32,
  int64,
  uint64,
  boolean,
  time,
  quality,
  string,
  u8string,
  u16string,
  u32string,
  wstring,
  uuid,
  other
};

// Each value type with its type information, keyed by the enumeration so
// that the two cannot drift apart.
struct TypeEntry {
  ValueType type;
  const std::type_info* info;
};
constexpr TypeEntry valueTypes[] = {{ValueType::float64, &typeid(double)},
                                    {ValueType::float32, &typeid(float)},
                                    {ValueType::int64, &typeid(std::int64_t)},
                                    {ValueType::uint64, &typeid(std::uint64_t)},
                                    {ValueType::boolean, &typeid(bool)},
                                    {ValueType::time, &typeid(data::TimePoint)},
                                    {ValueType::quality, &typeid(data::Quality)},
                                    {ValueType::string, &typeid(std::string)},
                                    {ValueType::u8string, &typeid(std::u8string)},
                                    {ValueType::u16string, &typeid(std::u16string)},
                                    {ValueType::u32string, &typeid(std::u32string)},
                                    {ValueType::wstring, &typeid(std::wstring)},
                                    {ValueType::uuid, &typeid(utils::core::Uuid)}};

constexpr bool everyTypeInItsPlace() {
  if (std::size(valueTypes) != static_cast<std::size_t>(ValueType::other)) return false;
  for (std::size_t i = 0; i < std::size(valueTypes); ++i)
    if (valueTypes[i].type != static_cast<ValueType>(i)) return false;
  return true;
}
static_assert(everyTypeInItsPlace(), "valueTypes holds every ValueType but other, in the enumeration's order");

// Exact type identity. Type information shared by the whole process (that of
// the standard library's types) is found by its address, that made in the
// same library as this code by its name's address; a value made elsewhere
// (another library of the host) may carry its own copy, found by the full
// comparison.
ValueType valueType(const std::type_info& type) {
  for (const TypeEntry& entry : valueTypes)
    if (&type == entry.info) return entry.type;
  for (const TypeEntry& entry : valueTypes)
    if (type.name() == entry.info->name()) return entry.type;
  for (const TypeEntry& entry : valueTypes)
    if (type == *entry.info) return entry.type;
  return ValueType::other;
}

}  // namespace

bool appendFieldValue(TextCursor& out, const std::any& value) {
  if (!value.has_value()) {
    out.put('0');
    return true;
  }
  // No conversions between types: the value's own type decides.
  switch (valueType(value.type())) {
    case ValueType::float64:
      return appendFloating(out, *std::any_cast<double>(&value));
    case ValueType::float32:
      return appendFloating(out, *std::any_cast<float>(&value));
    case ValueType::int64:
      appendInteger(out, *std::any_cast<std::int64_t>(&value), 'i');
      break;
    case ValueType::uint64:
      appendInteger(out, *std::any_cast<std::uint64_t>(&value), 'u');
      break;
    case ValueType::boolean:
      out.put(*std::any_cast<bool>(&value) ? std::string_view("true") : std::string_view("false"));
      break;
    case ValueType::time:
      appendNumber(out, nanosecondsSinceEpoch(*std::any_cast<data::TimePoint>(&value)));
      break;
    case ValueType::quality:
      appendEscapedStringField(out, data::toBasicString<char>(*std::any_cast<data::Quality>(&value)));
      break;
    case ValueType::string:
      appendEscapedStringField(out, *std::any_cast<std::string>(&value));
      break;
    case ValueType::u8string: {
      const std::u8string& text = *std::any_cast<std::u8string>(&value);
      appendEscapedStringField(out, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
      break;
    }
    case ValueType::u16string:
      appendEscapedStringField(out, toUtf8(*std::any_cast<std::u16string>(&value)));
      break;
    case ValueType::u32string:
      appendEscapedStringField(out, toUtf8(*std::any_cast<std::u32string>(&value)));
      break;
    case ValueType::wstring:
      appendEscapedStringField(out, toUtf8(*std::any_cast<std::wstring>(&value)));
      break;
    case ValueType::uuid:
      appendEscapedStringField(out, std::any_cast<utils::core::Uuid>(&value)->toString());
      break;
    case ValueType::other:
      out.put("\"???\"");
      break;
  }
  return true;
}

std::optional<std::string> formatFieldValue(const data::ReadHandle& handle) {
  std::string text;
  TextCursor cursor(text);
  if (!appendFieldValue(cursor, handle.readValue())) return std::nullopt;
  cursor.commit();
  return text;
}

}  // namespace brimlet::plugins::influxDbClient
