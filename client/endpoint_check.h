// The checks a client's settings pass when they load, so that a URL or a
// credential that can never work is reported at its place in the model file
// instead of failing every run.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

// Why `url` cannot be an endpoint's base URL, or nothing when it can: the
// scheme is http or https (any case), there is a host, and there is no white
// space or control byte. The URL itself is used as written.
std::optional<std::string> checkEndpointUrl(std::string_view url);

// `url` with the password of its user information ("scheme://user:password@")
// shown as "***", for messages; any other URL as it is.
std::string withPasswordMasked(std::string_view url);

// True when `text` holds a byte below 0x20 or 0x7F: CR and LF would split a
// header line, NUL would cut it.
bool holdsControlByte(std::string_view text);

}  // namespace brimlet::plugins::influxDbClient
