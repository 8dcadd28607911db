#include "line_protocol/tag_value.h"

#include "line_protocol/escape.h"

namespace brimlet::plugins::influxDbClient {

void appendTagValue(std::string& out, const data::ReadHandle& handle) {
  if (auto text = handle.readText()) {
    appendEscapedTagValue(out, *text);
  } else {
    out.append("???");
  }
}

std::string formatTagValue(const data::ReadHandle& handle) {
  std::string text;
  appendTagValue(text, handle);
  return text;
}

}  // namespace brimlet::plugins::influxDbClient
