// Writing one record as one line of line protocol at the end of a batch.
//
// The caller owns the pending text and the record; values are read through
// the record's read handles while the line is written. Pure apart from those
// reads; one thread per pending text.
#pragma once

#include <string>
#include <string_view>

#include "line_protocol/record.h"

namespace brimlet::plugins::influxDbClient {

// Appends the line of `record` with `timestamp` (nanoseconds in decimal) to
// `pending`. Returns false, having appended nothing, when every field of the
// record was left out (values with no line-protocol form); a read that throws
// also leaves `pending` as it was.
bool writeRecord(std::string& pending, const Record& record, std::string_view timestamp);

}  // namespace brimlet::plugins::influxDbClient
