// The host's error for a configuration key that nobody knows.
#pragma once

#include "brimlet/api.h"
#include "brimlet/utils/json/decoder/value.h"

namespace brimlet::config {

// Throws std::runtime_error `unknown parameter "NAME"` located at the name.
[[noreturn]] BRIMLET_API void throwUnknownParameterError(const utils::json::decoder::Name& name);

}  // namespace brimlet::config
