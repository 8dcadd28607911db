// What the tests of a write request's delivery share: the options a model
// would ask for, and the notices said while a test runs. One thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimlet/process/notice.h"
#include "delivery/delivery.h"

namespace testing_support {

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
