// The value part of a field read from an attribute: the text after the field
// key and the equals sign.
//
// The value's exact dynamic type decides its form: double and float bare,
// int64 with "i", uint64 with "u", bool as true/false, a time point as bare
// nanoseconds, every kind of text (quality names and UUIDs included) as an
// escaped string in double quotes; no value gives 0, any other type "???" in
// double quotes. A NaN or infinite double or float has no form a server
// accepts: such a field is left out of its line. Pure; any thread.
#pragma once

#include <any>
#include <optional>
#include <string>

#include "brimlet/data/read_handle.h"
#include "line_protocol/text_cursor.h"

namespace brimlet::plugins::influxDbClient {

// The text of the handle's current value, or nothing when the field must be
// left out.
std::optional<std::string> formatFieldValue(const data::ReadHandle& handle);

// Writes the text of `value` (an empty std::any is "no value") at `out`.
// Returns false, having written nothing, when the field must be left out.
bool appendFieldValue(TextCursor& out, const std::any& value);

}  // namespace brimlet::plugins::influxDbClient
