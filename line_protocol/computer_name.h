// The name of this computer as the value of every "host" tag, read once when
// the library is loaded and only read afterwards, from any thread.
#pragma once

#include <string>

namespace brimlet::plugins::influxDbClient {

// Built among the library's statics (see plugin/statics.cc).
extern const std::string computerName;

// The computer's host name, at most 15 characters, escaped as a tag value.
std::string readComputerName();

}  // namespace brimlet::plugins::influxDbClient
