// The layout of one line: measurement, tags, a space, fields, a space, the
// timestamp and a line feed, written straight into the request's pending text.
// Measurement names and keys were escaped once when the configuration loaded,
// and everything constant before the fields joined into a few pieces when the
// record was built; values are read and escaped line by line.
#include "line_protocol/record_writer.h"

#include <any>
#include "line_protocol/escape.h"

#include "line_protocol/field_value.h"
#include "line_protocol/tag_value.h"
#include "line_protocol/text_cursor.h"

namespace brimlet::plugins::influxDbClient {

namespace {
// What a value read at run time usually takes, for the room a line reserves.
constexpr std::size_t usualValueLength = 24;
}  // namespace

void composeLineHead(Record& record) {
  record.head = *record.escapedMeasurement;
  record.readTags.clear();
  // Constant tags (the computer name) join the piece before them; a read
  // tag's key ends its piece, and its value starts the next.
  std::string* piece = &record.head;
  for (std::size_t i = 0; i < record.tags.size(); ++i) {
    const RecordEntry& tag = record.tags[i];
    *piece += *tag.escapedKey;  // ,key=
    if (const auto* text = std::get_if<const std::string*>(&tag.value)) {
      *piece += **text;  // escaped once when it was read
    } else {
      piece = &record.readTags.emplace_back(ReadTag{i, {}}).after;
    }
  }
  *piece += ' ';

  record.usualLength = record.head.size() + maxLineEndLength;
  for (const ReadTag& tag : record.readTags) record.usualLength += tag.after.size() + usualValueLength;
  for (const RecordEntry& field : record.fields) record.usualLength += field.escapedKey->size() + usualValueLength;
}

bool writeRecord(PendingText& pending, const Record& record, const LineEnd& end) {
  // Only a committed line stays: a line without fields, or a read that
  // throws, leaves the pending text as it was.
  TextCursor line(pending);
  line.room(record.usualLength);  // a line of the usual length grows the text once at most
  line.put(record.head);
  for (const ReadTag& tag : record.readTags) {
    appendTagValue(line, *std::get_if<data::ReadHandle>(&record.tags[tag.tag].value));
    line.put(tag.after);
  }
  bool anyField = false;
  for (const RecordEntry& field : record.fields) {
    const std::size_t fieldStart = line.mark();
    line.put(std::string_view(*field.escapedKey).substr(anyField ? 0 : 1));  // [,]key=
    bool written = true;
    if (const auto* text = std::get_if<const std::string*>(&field.value)) {
      appendEscapedStringField(line, **text);
    } else {
      const std::any value = std::get_if<data::ReadHandle>(&field.value)->readValue();
      // A read that gives no value looks like a real 0 when written as one.
      written = !(record.omitUnreadable && !value.has_value()) && appendFieldValue(line, value);
    }
    if (written) {
      anyField = true;
    } else {
      line.rewind(fieldStart);  // a value without a line-protocol form: the field is left out
    }
  }
  if (!anyField) return false;  // a line needs at least one field
  line.put(end.view());
  line.commit();
  return true;
}

}  // namespace brimlet::plugins::influxDbClient
