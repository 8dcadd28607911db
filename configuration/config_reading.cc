/*
 * Shared configuration helpers: failAt throws a runtime_error at a location in the model file, and
 * copyString copies a JSON string value into an owned std::string.
 */
#include "configuration/config_reading.h"

#include <stdexcept>

#include "brimlet/utils/json/decoder/exception.h"

namespace brimlet::plugins::influxDbClient {

void failAt(const utils::json::decoder::Location& location, const std::string& message) {
  utils::json::decoder::throwWithLocation(location, std::runtime_error(message));
}

std::string copyString(const utils::json::decoder::Value& value) {
  auto text = value.asString();
  return std::string(text.begin(), text.end());
}

}  // namespace brimlet::plugins::influxDbClient
