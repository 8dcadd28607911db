// What the plug-in's configuration loaders share: raising a located
// configuration error, and taking a JSON string value as a std::string.
//
// Free functions; any thread.
#pragma once

#include <string>

#include "brimlet/utils/json/decoder/location.h"
#include "brimlet/utils/json/decoder/value.h"

namespace brimlet::plugins::influxDbClient {

// Throws std::runtime_error(message), located at `location` when it is valid.
[[noreturn]] void failAt(const utils::json::decoder::Location& location, const std::string& message);

// The value's characters; the decoder's own error when it is not a string.
std::string copyString(const utils::json::decoder::Value& value);

}  // namespace brimlet::plugins::influxDbClient
