// What the tests of a write request's delivery share: the options a model
// would ask for, and the notices said while a test runs. One thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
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

// `count` lines of the run at second `run`, about 20 bytes each.
inline std::string lines(int run, int count) {
  std::string text;
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, wrongly) about
  // the copy inside `"m" + std::to_string(i)`.
  for (int i = 0; i < count; ++i) {
    text += 'm';
    text += std::to_string(i) + " v=" + std::to_string(run) + "i " + std::to_string(run) + "000000000\n";
  }
  return text;
}

// The fields of the statistics lines in `text` ("d name=Ni,..."), one map a line
// (its time under "time").
inline std::vector<std::map<std::string, std::uint64_t>> statisticsIn(const std::string& text) {
  std::vector<std::map<std::string, std::uint64_t>> found;
  for (std::size_t at = text.find("d lines_written="); at != std::string::npos;
       at = text.find("d lines_written=", at + 1)) {
    std::map<std::string, std::uint64_t> fields;
    std::size_t field = at + 2;
    const std::size_t end = text.find(' ', field);
    while (field < end) {
      const std::size_t equals = text.find('=', field);
      const std::size_t next = std::min(text.find(',', field), end);
      fields[text.substr(field, equals - field)] = std::stoull(text.substr(equals + 1, next - equals - 2));
      field = next + 1;
    }
    fields["time"] = std::stoull(text.substr(end + 1, text.find('\n', end) - end - 1));
    found.push_back(fields);
  }
  return found;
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
