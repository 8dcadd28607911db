// Loading what a client needs beyond its URL to reach a secured endpoint:
// TLS files (checked when the model loads, not at the first post), a proxy,
// extra request headers, and basic authentication.
//
// Free functions used by Client::loadConfig; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimlet/utils/json/decoder/location.h"
#include "brimlet/utils/json/decoder/value.h"

namespace brimlet::plugins::influxDbClient {

// What a PEM file must hold.
enum class PemContent { certificates, certificate, privateKey };

// The file named by `value` (a path, taken from the model file's folder when
// relative) as an absolute path, once it reads and holds `content`; else a
// located error naming `key`.
std::string loadPemFile(const utils::json::decoder::Value& value, const char* key, PemContent content);

// A located error at `keyLocation` unless the private key in `keyFile` belongs
// to the certificate in `certFile`.
void checkKeyMatchesCertificate(const std::string& certFile, const std::string& keyFile,
                                const utils::json::decoder::Location& keyLocation);

// "headers": extra request headers, name and value, in document order. Names
// must be HTTP tokens and not one the plug-in sets itself; values must hold
// no CR, LF or NUL.
std::vector<std::pair<std::string, std::string>> loadHeaders(const utils::json::decoder::Object& object);

}  // namespace brimlet::plugins::influxDbClient
