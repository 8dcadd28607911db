#include "line_protocol/text_cursor.h"

namespace brimlet::plugins::influxDbClient {

namespace {
// Room beyond what was asked for, so that a line of the usual length grows
// the string once. Its zero fill is the price of growing.
constexpr std::size_t spareRoom = 256;
}  // namespace

void TextCursor::grow(std::size_t count) {
  const std::size_t used = mark();
  out.resize(used + count + spareRoom);  // the string's own growth keeps this amortised
  at = out.data() + used;
  end = out.data() + out.size();
}

}  // namespace brimlet::plugins::influxDbClient
