// What the tests of a write request's delivery share: the options a model
// would ask for, and the notices said while a test runs. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimlet/process/notice.h"
#include "delivery/delivery.h"
#include "memory_disk.h"

namespace testing_support {

// Where delivery tests post: a Telegraf endpoint that nobody serves, the
// posts going to a stand-in (Delivery::postThrough).
inline brimlet::plugins::influxDbClient::Endpoint standInEndpoint() {
  brimlet::plugins::influxDbClient::Endpoint endpoint;
  endpoint.url = "http://127.0.0.1:9";
  endpoint.target = brimlet::plugins::influxDbClient::Target::Telegraf;
  endpoint.shownUrl = endpoint.url;
  return endpoint;
}

// "retain" with its spool on `disk`, shown as spool directory "memory".
inline brimlet::plugins::influxDbClient::Retention retentionOn(MemoryDisk& disk, std::size_t bytes,
                                                               std::int64_t nanoseconds, std::size_t postBytes) {
  brimlet::plugins::influxDbClient::Retention retention;
  retention.bytes = bytes;
  retention.nanoseconds = nanoseconds;
  retention.postBytes = postBytes;
  retention.directory = "memory";
  retention.openFiles = [&disk](const std::filesystem::path&) { return disk.open(); };
  return retention;
}

// The delivery options of the write request "db/fast".
inline brimlet::plugins::influxDbClient::DeliveryOptions deliveryOptions(
    std::optional<brimlet::plugins::influxDbClient::Retention> retention, std::string statisticsHead,
    bool isolateRejectedLines = false) {
  brimlet::plugins::influxDbClient::DeliveryOptions asked;
  asked.retention = std::move(retention);
  asked.statisticsHead = std::move(statisticsHead);
  asked.name = "db/fast";
  asked.isolateRejectedLines = isolateRejectedLines;
  return asked;
}

// Notices said while it lives, in order.
struct Notices {
  Notices() {
    brimlet::process::setNoticeSink([this](std::string_view text) { said.emplace_back(text); });
  }
  ~Notices() { brimlet::process::setNoticeSink({}); }
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;
  std::vector<std::string> said;
};

}  // namespace testing_support
