// Percent-encoding of the values spliced into a write URL's query.
//
// Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex), so a
// value can never start another parameter ("&"), turn into a space ("+") or
// break the URL (" "). A "%" followed by two hex digits is kept as it is:
// values that were written pre-encoded keep working. A value made only of
// unreserved bytes comes back unchanged.
std::string percentEncodeQueryValue(std::string_view value);

}  // namespace brimlet::plugins::influxDbClient
