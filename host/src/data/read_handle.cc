/*
 * Reads an attribute through a handle's accessor, either as std::any or as text. toText turns the
 * known value types into UTF-8 strings and gives nullopt for any other type, and readText uses an
 * attribute's fixed value instead of reading when it has one.
 */
#include "brimlet/data/read_handle.h"

#include <cstdint>
#include <string>

#include "brimlet/data/quality.h"
#include "brimlet/data/time_point.h"
#include "brimlet/model/attribute.h"
#include "brimlet/utils/core/uuid.h"
#include "brimlet/utils/numeric/format_number.h"
#include "brimlet/utils/string/unicode.h"
#include "time_text.h"

namespace brimlet::data {

namespace {

using utils::numeric::detail::formatNumber;
using utils::numeric::detail::maxNumberLength;

template <typename Number>
std::string numberText(Number value) {
  // The buffer is sized for the longest text of this number type, and the string takes just the
  // formatted part.
  char buffer[maxNumberLength<Number>];
  return std::string(buffer, formatNumber<char>(buffer, value));
}

template <int UnitSize, typename Units>
std::string utf8Text(const Units& units) {
  utils::string::detail::Decoder<UnitSize> decoder;
  utils::string::detail::Encoder<1> encoder;
  std::string text;
  for (auto unit : units) {
    // The encoder is drained and reset after each unit, so it never holds more than one unit's
    // output.
    decoder.handleCodeUnit(unit, encoder);
    text.append(encoder.data(), encoder.count());
    encoder.reset();
  }
  // handleEnd flushes whatever the decoder still holds at the end of the input.
  decoder.handleEnd(encoder);
  text.append(encoder.data(), encoder.count());
  return text;
}

// Strings first: they are what tags usually hold. Type information found by
// address before the full comparison, which compares names.
std::optional<std::string> toText(const std::any& value) {
  const std::type_info& type = value.type();
  // Comparing the name pointers is a quick first test before the full type comparison.
  if (type.name() == typeid(std::string).name() || type == typeid(std::string))
    return *std::any_cast<std::string>(&value);
  if (type == typeid(double)) return numberText(*std::any_cast<double>(&value));
  if (type == typeid(float)) return numberText(*std::any_cast<float>(&value));
  if (type == typeid(std::int64_t)) return numberText(*std::any_cast<std::int64_t>(&value));
  if (type == typeid(std::uint64_t)) return numberText(*std::any_cast<std::uint64_t>(&value));
  // int32 is widened to int64 to share that formatter.
  if (type == typeid(std::int32_t)) return numberText(std::int64_t{*std::any_cast<std::int32_t>(&value)});
  if (type == typeid(bool)) return std::string(*std::any_cast<bool>(&value) ? "true" : "false");
  if (type == typeid(TimePoint)) return formatTimeText(*std::any_cast<TimePoint>(&value));
  if (type == typeid(Quality)) return std::string(toBasicString<char>(*std::any_cast<Quality>(&value)));
  if (type == typeid(std::u8string)) {
    const auto& text = *std::any_cast<std::u8string>(&value);
    // The UTF-8 code units are copied byte for byte.
    return std::string(text.begin(), text.end());
  }
  if (type == typeid(std::u16string)) return utf8Text<2>(*std::any_cast<std::u16string>(&value));
  if (type == typeid(std::u32string)) return utf8Text<4>(*std::any_cast<std::u32string>(&value));
  if (type == typeid(std::wstring)) {
    const auto& text = *std::any_cast<std::wstring>(&value);
    // With 2-byte wchar_t the text is read as UTF-16; otherwise each wchar_t is widened to one
    // char32_t and read as UTF-32.
    if constexpr (sizeof(wchar_t) == 2) return utf8Text<2>(text);
    std::u32string units(text.begin(), text.end());
    return utf8Text<4>(units);
  }
  if (type == typeid(utils::core::Uuid)) return std::any_cast<utils::core::Uuid>(&value)->toString();
  // Types not listed here, such as a vector, give no text.
  return std::nullopt;
}

}  // namespace

std::any ReadHandle::readValue() const {
  // A handle error, a missing accessor or attribute, and an unreadable attribute all give an empty
  // std::any.
  if (error_ != Error::none || !accessor_ || accessor_->attribute() == nullptr) return {};
  const model::Attribute& attribute = *accessor_->attribute();
  if (!attribute.readable()) return {};
  return attribute.read();
}

std::optional<std::string> ReadHandle::readText() const {
  if (error_ != Error::none || !accessor_ || accessor_->attribute() == nullptr) return std::nullopt;
  const model::Attribute& attribute = *accessor_->attribute();
  if (!attribute.readable()) return std::nullopt;
  // A constant is converted without calling read(). An empty constant gives nullopt.
  if (const std::any* fixed = attribute.fixedValue()) return fixed->has_value() ? toText(*fixed) : std::nullopt;
  std::any value = attribute.read();
  if (!value.has_value()) return std::nullopt;
  return toText(value);
}

}  // namespace brimlet::data
