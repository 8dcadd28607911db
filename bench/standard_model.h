// Model files for benchmarks: records of the worked example's shape
// ("standard": a measurement with a space, tags host and "North,East", fields
// int64, uint64, bool and a string with a line feed; values varied per
// record) and a "wide" record (one tag, twenty double fields).
#pragma once

#include <string>

#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

// Reaches into a request's pending batch.
class WriteRequestProbe {
 public:
  static std::string& payload(WriteRequest& request) { return request.payload; }
  static void post(WriteRequest& request, const std::string& body) { request.post(body); }
  static void clear(WriteRequest& request) {
    request.payload.clear();
    request.pendingRecords = 0;
    request.pendingLoops = 0;
  }
};

}  // namespace brimlet::plugins::influxDbClient

namespace bench_support {

// A model with `records` standard (or wide) records in one write request
// "db/fast" of a Telegraf client at `url`, posting every run.
std::string standardModel(int records, const std::string& url, bool wide = false);

}  // namespace bench_support
