// Values of the host's attribute types, as a model file writes them.
//
//   double, float                        a JSON number, or "NaN", "Infinity", "-Infinity"
//   int64, uint64, int32                 a JSON number
//   bool                                 true or false
//   time                                 RFC 3339 UTC text, up to 7 fraction digits
//   quality                              "Good", "Uncertain" or "Bad"
//   string, u8string                     a JSON string (UTF-8)
//   u16string, u32string, wstring        a JSON string, or an array of code units
//   uuid                                 the 36-character text form
//
// null is "no value" for every type. The values are made here, in the host's
// model library, as the real host makes them. Errors are located
// std::runtime_errors with the host's messages.
#pragma once

#include <any>
#include <optional>
#include <string_view>

#include "brimlet/data/time_point.h"
#include "brimlet/utils/json/decoder/value.h"

namespace brimlet::model {

// Whether `type` names one of the types above.
bool isValueType(std::string_view type);

// The value of type `type` written as `json`; an unknown type is an error
// located at `json`.
std::any decodeTypedValue(std::string_view type, const utils::json::decoder::Value& json);

// "2023-11-14T22:13:20.1234567Z" and the like; nothing when not such a text.
std::optional<data::TimePoint> parseRfc3339(std::string_view text);

}  // namespace brimlet::model
