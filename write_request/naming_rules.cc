// The rules keep names out of what line protocol reserves (a leading
// underscore, the keys "time" and "field"), keep tag keys from ending in the
// escape character, and reserve the tag key "host" for the automatic tag.
// Beyond those, they refuse every name that a server would read back as
// something else, whatever the escaping: see the helpers below.
// Tried in order; the first that matches decides. All tests are on bytes.
#include "write_request/record_group.h"

namespace brimlet::plugins::influxDbClient {

namespace {

// A server skips these at the start of a line and of its fields, so a name
// that begins with one loses it (or, made only of them, spoils the line).
// Spaces are written escaped and line feeds as backslash-n, so they are safe.
bool beginsWithSkippedByte(std::string_view name) {
  if (name.empty()) return false;
  switch (name.front()) {
    case '\t':
    case '\v':
    case '\f':
    case '\r':
    case '\0':
      return true;
    default:
      return false;
  }
}

// A server drops a backslash that stands before one of `unescaped` when it
// reads the name back; no escaping can keep it.
bool hasBackslashBefore(std::string_view name, std::string_view unescaped) {
  for (std::size_t i = 0; i + 1 < name.size(); ++i)
    if (name[i] == '\\' && unescaped.find(name[i + 1]) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::optional<std::string> RecordGroup::validateMeasurementName(std::string_view name) {
  if (name.empty()) return "measurment name cannot be empty";
  if (name.front() == '_') return "measurment name can not begin with an underscore (\"_\")";
  // The line would be a comment: answered as written, and never stored.
  if (name.front() == '#') return "measurment name can not begin with a number sign (\"#\")";
  if (beginsWithSkippedByte(name))
    return "measurment name can not begin with a tab, vertical tab, form feed, carriage return or NUL byte";
  if (hasBackslashBefore(name, " ,=\""))
    return "measurment name can not have a backslash before a space, comma, equals sign or double quote";
  return std::nullopt;
}

std::optional<std::string> RecordGroup::validateTagKey(std::string_view key) {
  if (key.empty()) return "tag key cannot be empty";
  if (key.front() == '_') return "tag key can not begin with an underscore (\"_\")";
  if (key.back() == '\\') return "tag key can not end with a backslash (\"\\\")";
  if (key == "time") return "tag key can not be the string \"time\"";
  if (key == "field") return "tag key can not be the string \"field\"";
  if (key == "host") return "tag key can not be the string \"host\" . String \"host\" has been reserved";
  if (beginsWithSkippedByte(key))
    return "tag key can not begin with a tab, vertical tab, form feed, carriage return or NUL byte";
  if (hasBackslashBefore(key, " ,=")) return "tag key can not have a backslash before a space, comma or equals sign";
  return std::nullopt;
}

std::optional<std::string> RecordGroup::validateFieldKey(std::string_view key) {
  if (key.empty()) return "field key cannot be empty";
  if (key.front() == '_') return "field key can not begin with an underscore (\"_\")";
  if (key == "time") return "field key can not be the string \"time\"";
  if (beginsWithSkippedByte(key))
    return "field key can not begin with a tab, vertical tab, form feed, carriage return or NUL byte";
  if (hasBackslashBefore(key, " ,=\""))
    return "field key can not have a backslash before a space, comma, equals sign or double quote";
  return std::nullopt;
}

}  // namespace brimlet::plugins::influxDbClient
