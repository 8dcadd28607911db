// How the host writes a time point as text: RFC 3339 in UTC with all seven
// digits of the tick count, "2023-11-14T22:13:20.1234567Z". Host-internal.
#pragma once

#include <string>

#include "brimlet/data/time_point.h"

namespace brimlet::data {

std::string formatTimeText(TimePoint time);

}  // namespace brimlet::data
