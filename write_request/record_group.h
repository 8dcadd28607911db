// The configuration side of the record model: what a write request's
// "recordGroups" load into. Filled by the loader and never changed afterwards,
// so records may point into it for the request's whole life.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brimlet/model/generic_element.h"
#include "brimlet/utils/json/decoder/location.h"

namespace brimlet::plugins::influxDbClient {

// Where a tag's or field's value comes from: 0, a fixed text (only the
// automatic "host" tag, pointing at computerName); 1, the name of an attribute
// of the measurement's element.
using ItemSource = std::variant<const std::string*, std::string>;

struct ItemSpec {
  std::string key;
  ItemSource source;
  // The key as every line writes it, escaped once when loaded, between the
  // separators around it: ",key=" (a field's comma is skipped when the field
  // comes first in its line).
  std::string escapedKey;
  // Where the attribute name stands in the model file, for the error of an
  // element that lacks it (found only at prepare); invalid for "host".
  utils::json::decoder::Location sourceLocation;
};

// One measurement name and the element it stands for, delivered by the host's
// resolver after loading (empty until then, or if never delivered).
struct Measurement {
  std::string name;
  std::weak_ptr<model::GenericElement> element;
  std::string escapedName;  // the name as every line writes it, escaped once when loaded
};

struct RecordGroup {
  // Lists, because the resolver and the records hold addresses of their nodes.
  std::list<Measurement> measurements;
  std::vector<ItemSpec> tags;  // sorted by key; holds "host" when "tags" was given
  std::list<ItemSpec> fields;  // in configuration order

  // The naming rules: nothing when the name is accepted, else the first rule's
  // message, to be prefixed by the caller.
  static std::optional<std::string> validateMeasurementName(std::string_view name);
  static std::optional<std::string> validateTagKey(std::string_view key);
  static std::optional<std::string> validateFieldKey(std::string_view key);
};

}  // namespace brimlet::plugins::influxDbClient
