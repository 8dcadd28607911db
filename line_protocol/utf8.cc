/*
 * Each overload chooses a decoder width from its unit size and hands the units to one template.
 * That template decodes the units twice: the first pass only measures the UTF-8 length, and the
 * second fills the string.
 */
#include "line_protocol/utf8.h"

#include <type_traits>

#include "brimlet/utils/string/unicode.h"

namespace brimlet::plugins::influxDbClient {

namespace {

using utils::string::detail::CodeUnitCounter;
using utils::string::detail::Decoder;
using utils::string::detail::Encoder;

// `Char` is char16_t, char32_t or wchar_t; each unit is converted by value to
// the decoder's unit type.
template <int UnitSize, typename Char>
std::string transcode(std::basic_string_view<Char> units) {
  using Unit = std::conditional_t<UnitSize == 2, char16_t, char32_t>;
  // The counting pass feeds a counter instead of an encoder, so it learns the output size without
  // producing bytes.
  Decoder<UnitSize> counting;
  CodeUnitCounter<1> counter;
  for (Char unit : units) counting.handleCodeUnit(static_cast<Unit>(unit), counter);
  // Ending the counting pass the same way as the writing pass means a sequence left open at the
  // end is counted exactly as it will be written.
  counting.handleEnd(counter);

  std::string text;
  // Reserving first lets every later append fit without reallocating.
  text.reserve(counter.size());
  // A separate decoder makes the second pass start from fresh state.
  Decoder<UnitSize> decoder;
  Encoder<1> encoder;
  for (Char unit : units) {
    decoder.handleCodeUnit(static_cast<Unit>(unit), encoder);
    text.append(encoder.data(), encoder.count());
    // The encoder holds only the bytes of the unit just handled; resetting it after each append
    // keeps it from piling up bytes.
    encoder.reset();
  }
  decoder.handleEnd(encoder);
  text.append(encoder.data(), encoder.count());
  return text;
}

}  // namespace

std::string toUtf8(std::u16string_view text) { return transcode<2>(text); }
std::string toUtf8(std::u32string_view text) { return transcode<4>(text); }
// sizeof(wchar_t) selects the 2- or 4-byte decoder.
std::string toUtf8(std::wstring_view text) { return transcode<static_cast<int>(sizeof(wchar_t))>(text); }

}  // namespace brimlet::plugins::influxDbClient
