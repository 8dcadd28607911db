// UTF-16, UTF-32 and wide text to UTF-8, with the host's transcoders: one pass
// counts the bytes, the second writes them into a result allocated once.
// Invalid units become U+FFFD. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

std::string toUtf8(std::u16string_view text);
std::string toUtf8(std::u32string_view text);
// Wide characters are UTF-16 where they have 16 bits, UTF-32 where they have
// 32; each unit is read as a wchar_t and converted, never through a pointer
// of another character type.
std::string toUtf8(std::wstring_view text);

}  // namespace brimlet::plugins::influxDbClient
