// libcurl's write callback for a post's answer.
#pragma once

#include <cstddef>

namespace brimlet::plugins::influxDbClient {

// `userData` is the ResponseExcerpt of the current post. Refuses (returns 0,
// which ends the transfer with a write error) anything but byte-sized items.
std::size_t appendResponseData(char* data, std::size_t size, std::size_t count, void* userData);

}  // namespace brimlet::plugins::influxDbClient
