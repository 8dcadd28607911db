#include "line_protocol/pending_text.h"

#include <algorithm>
#include <cstring>

namespace brimlet::plugins::influxDbClient {

void PendingText::append(std::string_view text) {
  makeRoom(length, text.size());
  if (!text.empty()) std::memcpy(storage.data() + length, text.data(), text.size());
  length += text.size();
}

void PendingText::release() {
  std::string().swap(storage);
  length = 0;
}

void PendingText::makeRoom(std::size_t used, std::size_t count) {
  if (storage.size() - used >= count) return;
  // The zero fill of resize() is paid here once for every byte the room ever
  // reaches, not once per line.
  storage.resize(std::max(used + count, 2 * storage.size() + 256));
}

}  // namespace brimlet::plugins::influxDbClient
