// A write request's health outside the database ("statusFile"): its counts
// and what it keeps, in the text format of the Prometheus node exporter's
// textfile collector, so that an outage of the database is seen where the
// statistics line cannot reach. Written after a run at most once a second,
// whole (a temporary file renamed over it), mode 0644.
//
// Owned by one write request and used from its runs only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "delivery/delivery_statistics.h"

namespace brimlet::plugins::influxDbClient {

class StatusFile {
 public:
  // `path` ends in ".prom"; `requestName` is the host's "client/request".
  StatusFile(std::filesystem::path path, std::string_view requestName);

  // Writes `status` at `now` (nanoseconds since the epoch) unless the file
  // was written less than a second ago. Never throws: a file that cannot be
  // written is said once (and again once it could be written in between).
  // `final`: at the stop, written whatever the time since the last.
  void update(const DeliveryStatus& status, std::int64_t now, bool final = false);

  // The file's text for `status` at `now`.
  std::string text(const DeliveryStatus& status, std::int64_t now) const;

 private:
  std::filesystem::path path;
  std::string labels;  // {client="...",write_request="..."}
  std::string shownName;
  std::optional<std::chrono::steady_clock::time_point> lastWritten;
  bool failing = false;
};

}  // namespace brimlet::plugins::influxDbClient
