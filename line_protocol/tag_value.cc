#include "line_protocol/tag_value.h"

#include "line_protocol/escape.h"

namespace brimlet::plugins::influxDbClient {

void appendTagValue(TextCursor& out, const data::ReadHandle& handle) {
  if (auto text = handle.readText()) {
    appendEscapedTagValue(out, *text);
  } else {
    out.put("???");
  }
}

std::string formatTagValue(const data::ReadHandle& handle) {
  std::string text;
  TextCursor cursor(text);
  appendTagValue(cursor, handle);
  cursor.commit();
  return text;
}

}  // namespace brimlet::plugins::influxDbClient
