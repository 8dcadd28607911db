// The resolved side of the record model: one Record per line a write request
// writes on every run, built at prepare time from the record groups.
//
// Records point into their request's record groups, which never change after
// loading; the read handles are owned by the entries.
#pragma once

#include <cstddef>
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

// A tag whose value is read at every run, and the constant text that
// follows its value up to the next such value.
struct ReadTag {
  std::size_t tag;  // in Record::tags
  std::string after;
};

struct Record {
  const std::string* measurement;
  const std::string* escapedMeasurement;
  std::vector<RecordEntry> tags;    // in the group's tag order (sorted by key)
  std::vector<RecordEntry> fields;  // in configuration order

  // The line up to the fields as constant pieces around the tag values read
  // at every run (composeLineHead, record_writer.h): `head` is the escaped
  // measurement and the tags up to the first read value, and the last piece
  // ends in the space before the fields.
  std::string head;
  std::vector<ReadTag> readTags;
  // Room for a line with values of usual length, reserved once per line.
  std::size_t usualLength = 0;
  // "unreadable": "omit": a field whose read gives no value is left out of
  // the line instead of written as 0.
  bool omitUnreadable = false;
};

}  // namespace brimlet::plugins::influxDbClient
