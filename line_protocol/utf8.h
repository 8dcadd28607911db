// UTF-16 and UTF-32 text to UTF-8, with the host's transcoders: one pass
// counts the bytes, the second writes them into a result allocated once.
// Invalid units become U+FFFD. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

std::string toUtf8(std::u16string_view text);
std::string toUtf8(std::u32string_view text);

}  // namespace brimlet::plugins::influxDbClient
