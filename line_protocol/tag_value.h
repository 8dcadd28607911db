// The value of a tag read from an attribute: the attribute's text escaped as
// a tag value, or "???" (neither escaped nor quoted) when it cannot be read.
#pragma once

#include <string>

#include "brimlet/data/read_handle.h"
#include "line_protocol/text_cursor.h"

namespace brimlet::plugins::influxDbClient {

std::string formatTagValue(const data::ReadHandle& handle);
void appendTagValue(TextCursor& out, const data::ReadHandle& handle);

}  // namespace brimlet::plugins::influxDbClient
