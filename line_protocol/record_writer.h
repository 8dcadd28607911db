// Writing one record as one line of line protocol at the end of a batch.
//
// The caller owns the pending text and the record; values are read through
// the record's read handles while the line is written. Pure apart from those
// reads; one thread per pending text.
#pragma once

#include <string>
#include <string_view>

#include "line_protocol/pending_text.h"
#include "line_protocol/record.h"
#include "line_protocol/timestamp.h"

namespace brimlet::plugins::influxDbClient {

// Makes the record's constant pieces (Record::head and readTags) from its
// tags; once, when the record is built, before any line is written.
void composeLineHead(Record& record);

// Appends the line of `record`, ending in `end`, to `pending`. Returns false,
// having appended nothing, when every field of the record was left out
// (values with no line-protocol form); a read that throws also leaves
// `pending` as it was.
bool writeRecord(PendingText& pending, const Record& record, const LineEnd& end);

}  // namespace brimlet::plugins::influxDbClient
