// Unknown keys with a hint: when a key is a slip of a known one (within two
// edits: "organisation" for "organization"), the error says which was
// meant. Free functions; any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "brimlet/process/microservice.h"
#include "brimlet/utils/json/decoder/value.h"

namespace brimlet::plugins::influxDbClient {

using KnownKeys = std::initializer_list<std::string_view>;

// The one known key within two edits of `key` (the nearest; none when two
// are equally near or `key` is known itself).
std::optional<std::string_view> meantKey(std::string_view key, KnownKeys known);

// The host's "unknown parameter" error for a key of a nested object,
// followed by ` (did you mean "KEY"?)` when one of `known` was meant.
[[noreturn]] void throwUnknownKey(const utils::json::decoder::Name& name, KnownKeys known);

// Hands a key the microservice does not know to the host's `fallback`; an
// error it throws for the key gets the same hint.
void passToFallback(const process::Microservice::FallbackConfigHandler& fallback,
                    const utils::json::decoder::Name& name, const utils::json::decoder::Value& value, KnownKeys known);

}  // namespace brimlet::plugins::influxDbClient
