// Model files for benchmarks: records of the worked example's shape
// ("standard": a measurement with a space, tags host and "North,East", fields
// int64, uint64, bool and a string with a line feed; values varied per
// record) and a "wide" record (one tag, twenty double fields).
#pragma once

#include <string>

namespace bench_support {

// A model with `records` standard (or wide) records in one write request
// "db/fast" of a Telegraf client at `url`, posting every run; `requestMembers`
// are more members of the write request (each followed by a comma), and
// `clientMembers` more members of the client (each after a comma).
std::string standardModel(int records, const std::string& url, bool wide = false,
                          const std::string& requestMembers = "", const std::string& clientMembers = "");

}  // namespace bench_support
