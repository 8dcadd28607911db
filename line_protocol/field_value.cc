#include "line_protocol/field_value.h"

#include <cmath>
#include <cstdint>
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
void appendNumber(std::string& out, Number value, std::string_view suffix = {}) {
  char buffer[maxNumberLength<Number>];
  out.append(buffer, formatNumber<char>(buffer, value));
  out.append(suffix);
}

template <typename Floating>
bool appendFloating(std::string& out, Floating value) {
  if (!std::isfinite(value)) return false;
  appendNumber(out, value);
  return true;
}

// Wide characters are UTF-16 where they have 16 bits, UTF-32 where they have 32.
std::string wideToUtf8(const std::wstring& text) {
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
  } else {
    return toUtf8(std::u32string_view(reinterpret_cast<const char32_t*>(text.data()), text.size()));
  }
}

}  // namespace

bool appendFieldValue(std::string& out, const std::any& value) {
  if (!value.has_value()) {
    out.push_back('0');
    return true;
  }
  // Exact type identity, in a fixed order; no conversions between types.
  const std::type_info& type = value.type();
  if (type == typeid(double)) return appendFloating(out, *std::any_cast<double>(&value));
  if (type == typeid(float)) return appendFloating(out, *std::any_cast<float>(&value));
  if (type == typeid(std::int64_t)) {
    appendNumber(out, *std::any_cast<std::int64_t>(&value), "i");
  } else if (type == typeid(std::uint64_t)) {
    appendNumber(out, *std::any_cast<std::uint64_t>(&value), "u");
  } else if (type == typeid(bool)) {
    out.append(*std::any_cast<bool>(&value) ? "true" : "false");
  } else if (type == typeid(data::TimePoint)) {
    appendNumber(out, nanosecondsSinceEpoch(*std::any_cast<data::TimePoint>(&value)));
  } else if (type == typeid(data::Quality)) {
    appendEscapedStringField(out, data::toBasicString<char>(*std::any_cast<data::Quality>(&value)));
  } else if (type == typeid(std::string)) {
    appendEscapedStringField(out, *std::any_cast<std::string>(&value));
  } else if (type == typeid(std::u8string)) {
    const std::u8string& text = *std::any_cast<std::u8string>(&value);
    appendEscapedStringField(out, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  } else if (type == typeid(std::u16string)) {
    appendEscapedStringField(out, toUtf8(*std::any_cast<std::u16string>(&value)));
  } else if (type == typeid(std::u32string)) {
    appendEscapedStringField(out, toUtf8(*std::any_cast<std::u32string>(&value)));
  } else if (type == typeid(std::wstring)) {
    appendEscapedStringField(out, wideToUtf8(*std::any_cast<std::wstring>(&value)));
  } else if (type == typeid(utils::core::Uuid)) {
    appendEscapedStringField(out, std::any_cast<utils::core::Uuid>(&value)->toString());
  } else {
    out.append("\"???\"");
  }
  return true;
}

std::optional<std::string> formatFieldValue(const data::ReadHandle& handle) {
  std::string text;
  if (!appendFieldValue(text, handle.readValue())) return std::nullopt;
  return text;
}

}  // namespace brimlet::plugins::influxDbClient
