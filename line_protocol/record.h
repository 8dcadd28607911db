// The resolved side of the record model: one Record per line a write request
// writes on every run, built at prepare time from the record groups.
//
// Records point into their request's record groups, which never change after
// loading; the read handles are owned by the entries.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "brimlet/data/read_handle.h"

namespace brimlet::plugins::influxDbClient {

// 0: a fixed text (the "host" tag's computerName); 1: a read handle on an
// attribute of the measurement's element.
using RecordValue = std::variant<const std::string*, data::ReadHandle>;

// The texts pointed to live in the record groups: the escaped forms of
// measurement names and keys are made once, when the configuration loads.
struct RecordEntry {
  const std::string* key;
  RecordValue value;
  const std::string* escapedKey;
};

struct Record {
  const std::string* measurement;
  const std::string* escapedMeasurement;
  std::vector<RecordEntry> tags;    // in the group's tag order (sorted by key)
  std::vector<RecordEntry> fields;  // in configuration order
};

}  // namespace brimlet::plugins::influxDbClient
