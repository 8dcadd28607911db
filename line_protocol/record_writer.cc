// The layout of one line: measurement, tags, a space, fields, a space, the
// timestamp and a line feed, appended straight to the request's pending text.
// Measurement names and keys were escaped once when the configuration loaded;
// values are read and escaped line by line.
#include "line_protocol/escape.h"
#include "line_protocol/field_value.h"
#include "line_protocol/tag_value.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

bool WriteRequest::writeRecord(const Record& record, std::string_view timestamp) {
  const std::size_t lineStart = payload.size();
  payload.append(*record.escapedMeasurement);
  for (const RecordEntry& tag : record.tags) {
    payload.append(*tag.escapedKey);  // ,key=
    if (const auto* text = std::get_if<const std::string*>(&tag.value)) {
      // The only fixed tag text is computerName, escaped once when it was read.
      payload.append(**text);
    } else {
      appendTagValue(payload, std::get<data::ReadHandle>(tag.value));
    }
  }
  payload.push_back(' ');
  bool anyField = false;
  for (const RecordEntry& field : record.fields) {
    const std::size_t fieldStart = payload.size();
    payload.append(*field.escapedKey, anyField ? 0 : 1);  // [,]key=
    bool written = true;
    if (const auto* text = std::get_if<const std::string*>(&field.value)) {
      appendEscapedStringField(payload, **text);
    } else {
      written = appendFieldValue(payload, std::get<data::ReadHandle>(field.value).readValue());
    }
    if (written) {
      anyField = true;
    } else {
      payload.resize(fieldStart);  // a value without a line-protocol form: the field is left out
    }
  }
  if (!anyField) {
    payload.resize(lineStart);  // a line needs at least one field
    return false;
  }
  payload.push_back(' ');
  payload.append(timestamp);
  payload.push_back('\n');
  return true;
}

}  // namespace brimlet::plugins::influxDbClient
