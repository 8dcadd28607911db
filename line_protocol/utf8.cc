#include "line_protocol/utf8.h"

#include "brimlet/utils/string/unicode.h"

namespace brimlet::plugins::influxDbClient {

namespace {

using utils::string::detail::CodeUnitCounter;
using utils::string::detail::Decoder;
using utils::string::detail::Encoder;

template <int UnitSize, typename Char>
std::string transcode(std::basic_string_view<Char> units) {
  Decoder<UnitSize> counting;
  CodeUnitCounter<1> counter;
  for (Char unit : units) counting.handleCodeUnit(unit, counter);
  counting.handleEnd(counter);

  std::string text;
  text.reserve(counter.size());
  Decoder<UnitSize> decoder;
  Encoder<1> encoder;
  for (Char unit : units) {
    decoder.handleCodeUnit(unit, encoder);
    text.append(encoder.data(), encoder.count());
    encoder.reset();
  }
  decoder.handleEnd(encoder);
  text.append(encoder.data(), encoder.count());
  return text;
}

}  // namespace

std::string toUtf8(std::u16string_view text) { return transcode<2>(text); }
std::string toUtf8(std::u32string_view text) { return transcode<4>(text); }

}  // namespace brimlet::plugins::influxDbClient
