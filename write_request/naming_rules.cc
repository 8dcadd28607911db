// The rules keep names out of what line protocol reserves (a leading
// underscore, the keys "time" and "field"), keep tag keys from ending in the
// escape character, and reserve the tag key "host" for the automatic tag.
// Tried in order; the first that matches decides. All tests are on bytes.
#include "write_request/record_group.h"

namespace brimlet::plugins::influxDbClient {

std::optional<std::string> RecordGroup::validateMeasurementName(std::string_view name) {
  if (name.empty()) return "measurment name cannot be empty";
  if (name.front() == '_') return "measurment name can not begin with an underscore (\"_\")";
  return std::nullopt;
}

std::optional<std::string> RecordGroup::validateTagKey(std::string_view key) {
  if (key.empty()) return "tag key cannot be empty";
  if (key.front() == '_') return "tag key can not begin with an underscore (\"_\")";
  if (key.back() == '\\') return "tag key can not end with a backslash (\"\\\")";
  if (key == "time") return "tag key can not be the string \"time\"";
  if (key == "field") return "tag key can not be the string \"field\"";
  if (key == "host") return "tag key can not be the string \"host\" . String \"host\" has been reserved";
  return std::nullopt;
}

std::optional<std::string> RecordGroup::validateFieldKey(std::string_view key) {
  if (key.empty()) return "field key cannot be empty";
  if (key.front() == '_') return "field key can not begin with an underscore (\"_\")";
  if (key == "time") return "field key can not be the string \"time\"";
  // A server reads a backslash in a field key as escaping the byte after it:
  // before a space, comma or equals sign there is no way to write it, and
  // every line would be refused.
  for (std::size_t i = 0; i + 1 < key.size(); ++i)
    if (key[i] == '\\' && (key[i + 1] == ' ' || key[i + 1] == ',' || key[i + 1] == '='))
      return "field key can not have a backslash before a space, comma or equals sign";
  return std::nullopt;
}

}  // namespace brimlet::plugins::influxDbClient
