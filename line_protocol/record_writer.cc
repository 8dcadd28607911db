// The layout of one line: measurement, tags, a space, fields, a space, the
// timestamp and a line feed, written straight into the request's pending text.
// Measurement names and keys were escaped once when the configuration loaded;
// values are read and escaped line by line.
#include "line_protocol/record_writer.h"

#include "line_protocol/escape.h"
#include "line_protocol/field_value.h"
#include "line_protocol/tag_value.h"
#include "line_protocol/text_cursor.h"

namespace brimlet::plugins::influxDbClient {

bool writeRecord(std::string& pending, const Record& record, std::string_view timestamp) {
  // Only a committed line stays: a line without fields, or a read that
  // throws, leaves the pending text as it was.
  TextCursor line(pending);
  line.put(*record.escapedMeasurement);
  for (const RecordEntry& tag : record.tags) {
    line.put(*tag.escapedKey);  // ,key=
    if (const auto* text = std::get_if<const std::string*>(&tag.value)) {
      // The only fixed tag text is computerName, escaped once when it was read.
      line.put(**text);
    } else {
      appendTagValue(line, std::get<data::ReadHandle>(tag.value));
    }
  }
  line.put(' ');
  bool anyField = false;
  for (const RecordEntry& field : record.fields) {
    const std::size_t fieldStart = line.mark();
    line.put(std::string_view(*field.escapedKey).substr(anyField ? 0 : 1));  // [,]key=
    bool written = true;
    if (const auto* text = std::get_if<const std::string*>(&field.value)) {
      appendEscapedStringField(line, **text);
    } else {
      written = appendFieldValue(line, std::get<data::ReadHandle>(field.value).readValue());
    }
    if (written) {
      anyField = true;
    } else {
      line.rewind(fieldStart);  // a value without a line-protocol form: the field is left out
    }
  }
  if (!anyField) return false;  // a line needs at least one field
  line.put(' ');
  line.put(timestamp);
  line.put('\n');
  line.commit();
  return true;
}

}  // namespace brimlet::plugins::influxDbClient
