// The name of this computer as the value of every "host" tag: read once when
// the library is loaded, already escaped as a tag value.
//
// Written only while the library's statics are built (and by white-box tests
// of a statically linked copy, before any request exists); read-only after
// that, from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

// Built among the library's statics (see plugin/statics.cc).
extern std::string computerName;

// The host name cut to 15 characters (the 16-byte buffer the name has always
// been read into), escaped as a tag value; no name gives two double quotes.
std::string computerNameFrom(std::optional<std::string_view> hostName);

// computerNameFrom the operating system's host name.
std::string readComputerName();

}  // namespace brimlet::plugins::influxDbClient
