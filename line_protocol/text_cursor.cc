#include "line_protocol/text_cursor.h"

namespace brimlet::plugins::influxDbClient {

namespace {
// Room beyond what was asked for, so that a piece of the usual length grows
// a std::string once. Its zero fill is the price of growing one.
constexpr std::size_t spareRoom = 256;
}  // namespace

void TextCursor::grow(std::size_t count) {
  const std::size_t used = mark();
  if (pending) {
    pending->makeRoom(used, count);
  } else {
    storage.resize(used + count + spareRoom);  // the string's own growth keeps this amortised
  }
  at = storage.data() + used;
  end = storage.data() + storage.size();
}

}  // namespace brimlet::plugins::influxDbClient
