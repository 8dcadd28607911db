// The one way tests and benchmarks look inside a WriteRequest: its record
// groups and records, batch settings and pending batch, and its post.
//
// A friend of WriteRequest; nothing here is part of the plug-in's interface.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

class WriteRequestProbe {
 public:
  static const std::list<RecordGroup>& recordGroups(const WriteRequest& request) { return request.recordGroups; }
  static const std::vector<Record>& records(const WriteRequest& request) { return request.records; }
  static std::uint64_t requests(const WriteRequest& request) { return request.requests; }
  static std::uint64_t loops(const WriteRequest& request) { return request.loops; }
  static std::string_view payload(const WriteRequest& request) { return request.payload.view(); }
  // Forgets the pending batch and its counts, as a post would.
  static void clear(WriteRequest& request) {
    request.payload.clear();
    request.pendingRecords = 0;
    request.pendingLoops = 0;
  }
  static const KeptBatches& retained(const WriteRequest& request) { return request.delivery.kept(); }
  static const DeliveryCounts& counts(const WriteRequest& request) { return request.delivery.counts(); }
  static Delivery& delivery(WriteRequest& request) { return request.delivery; }
  // Whether a stop of the request's sender has begun.
  static bool stopping(const Delivery& delivery) { return delivery.halting; }
  // One post of `body` through the request's transfer, its answer unread.
  static void post(WriteRequest& request, const std::string& body) { request.delivery.transfer.post(body); }
  static std::string_view runTimestamp(const WriteRequest& request) { return request.runTimestamp.view(); }
};

}  // namespace brimlet::plugins::influxDbClient
