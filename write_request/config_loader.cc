// Loading a write request's configuration: its record groups and batch size,
// member by member in document order, each error located where it lies.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include "brimlet/process/notice.h"
#include "configuration/config_reading.h"
#include "configuration/unknown_key.h"
#include "delivery/spool_files.h"
#include "line_protocol/computer_name.h"
#include "line_protocol/escape.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

namespace {

using utils::json::decoder::Location;
using utils::json::decoder::Name;
using utils::json::decoder::Object;
using utils::json::decoder::Value;

std::string separated(const std::string& escapedKey) { return "," + escapedKey + "="; }

// Two members that are written alike would give a line the same tag twice
// (refused by the server, and with it the whole batch), a field twice, or
// two lines of one series that overwrite each other. Names are compared as
// written on the wire, so two that become equal only when escaped are caught
// too.
[[noreturn]] void refuseRepeated(const Name& name, const char* what) {
  failAt(name.location(),
         std::string("duplicate ") + what + " \"" + std::string(name) + "\" in InfluxDB write request record Group");
}

// Tags and fields of a group are few: a look along the list will do.
template <typename Items>
void refuseDuplicate(const Items& items, const std::string& escaped, const Name& name, const char* what) {
  for (const ItemSpec& item : items)
    if (item.escapedKey == escaped) refuseRepeated(name, what);
}

// A batch size: an unsigned 64-bit integer written as plain digits. A
// negative number, a fraction or an exponent is refused as such rather than
// read up to its first non-digit (which would turn 1e3 into 1); a number too
// large gets the host's range error.
std::uint64_t readCount(const Value& value) {
  std::string_view text = value.parseNumberString();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    failAt(value.location(), "expected an unsigned integer, found " + std::string(text));
  std::uint64_t number = 0;
  for (char digit : text) {
    auto d = static_cast<std::uint64_t>(digit - '0');
    if (number > (UINT64_MAX - d) / 10) value.throwRangeError("a whole number up to 18446744073709551615");
    number = number * 10 + d;
  }
  return number;
}

// `written`, absolute and normalised: a relative path is taken from the
// folder of the model file (`location`'s).
std::filesystem::path fromModelFolder(const std::string& written, const Location& location) {
  std::filesystem::path path(written);
  if (path.is_relative() && location) path = std::filesystem::path(location.fileName()).parent_path() / path;
  return std::filesystem::absolute(path).lexically_normal();
}

}  // namespace

void WriteRequest::loadConfig(const process::LoadContext& context, const Object& object, config::Resolver& resolver,
                              const FallbackConfigHandler& fallback) {
  deliveryOptions.name = context.name;
  for (auto it = object.begin(); it != object.end(); object.step(it)) {
    auto [name, value] = *it;
    std::string_view key = name;
    if (key == "recordGroups") {
      auto groups = value.asArray();
      for (auto element = groups.begin(); element != groups.end(); groups.step(element)) {
        auto groupObject = (*element).asObject();
        RecordGroup group;
        loadRecordGroup(group, groupObject, resolver);
        // Moving a list keeps its nodes where they are: the resolver holds
        // the address of every measurement's element.
        recordGroups.push_back(std::move(group));
      }
      if (recordGroups.empty()) failAt(value.location(), "empty record list for InfluxDB write request");
    } else if (key == "batchSize") {
      loadBatchSize(value.asObject());
    } else if (key == "retain") {
      loadRetention(value.asObject(), context);
    } else if (key == "statistics") {
      loadStatistics(value, context);
    } else if (key == "isolateRejectedLines") {
      deliveryOptions.isolateRejectedLines = value.asBool();
    } else if (key == "unreadable") {
      loadUnreadable(value);
    } else if (key == "statusFile") {
      loadStatusFile(value, context);
    } else if (key == "postInBackground") {
      deliveryOptions.postInBackground = value.asBool();
      postInBackgroundAt = value.location();
    } else if (key == "liveFirst") {
      deliveryOptions.liveFirst = value.asBool();
      liveFirstAt = value.location();
    } else {
      passToFallback(
          fallback, name, value,
          {"recordGroups", "batchSize", "retain", "statistics", "isolateRejectedLines", "unreadable", "statusFile",
           "postInBackground", "liveFirst", "provider", "class", "name", "tasks", "subservices"});
    }
  }
  if (recordGroups.empty()) failAt(object.location(), "missing record list for InfluxDB write request");
  checkBackground();
}

// "unreadable": what a field whose read gives no value becomes: "write" (0,
// as always) or "omit" (left out of its line).
void WriteRequest::loadUnreadable(const utils::json::decoder::Value& value) {
  std::string choice = copyString(value);
  if (choice == "write") {
    omitUnreadable = false;
  } else if (choice == "omit") {
    omitUnreadable = true;
  } else {
    failAt(value.location(),
           "unknown unreadable \"" + choice + "\" for InfluxDB write request: expected \"write\" or \"omit\"");
  }
}

// "statusFile": the Prometheus textfile of the request's health; relative to
// the model file's folder, named *.prom (the collector reads nothing else),
// one request per file.
void WriteRequest::loadStatusFile(const utils::json::decoder::Value& value, const process::LoadContext& context) {
  std::string written = copyString(value);
  if (written.empty()) failAt(value.location(), "empty statusFile in InfluxDB write request");
  const Location& location = value.location();
  const std::filesystem::path path = fromModelFolder(written, location);
  if (path.extension() != ".prom" || path.stem().empty())
    failAt(location, "statusFile \"" + path.string() + "\" of InfluxDB write request must end in .prom");
  if (auto owner = SpoolClaim::take("status file " + path.string(), deliveryOptions.name, statusClaim))
    failAt(location, "statusFile \"" + path.string() + "\" is already used by write request \"" + *owner + "\"");
  if (!context.dryRun) statusFile = std::make_unique<StatusFile>(path, deliveryOptions.name);
}

// Posting in the background needs retain: its bounds bound the batches that
// wait for the sender. liveFirst orders what the sender posts.
void WriteRequest::checkBackground() {
  if (deliveryOptions.postInBackground && !deliveryOptions.retention)
    failAt(*postInBackgroundAt, "postInBackground needs retain in InfluxDB write request");
  if (deliveryOptions.liveFirst && !deliveryOptions.postInBackground)
    failAt(*liveFirstAt, "liveFirst needs postInBackground in InfluxDB write request");
}

void WriteRequest::loadRecordGroup(RecordGroup& group, const Object& object, config::Resolver& resolver) {
  for (auto it = object.begin(); it != object.end(); object.step(it)) {
    auto [name, value] = *it;
    std::string_view key = name;
    if (key == "measurements") {
      loadMeasurements(group, value.asObject(), resolver);
    } else if (key == "tags") {
      loadTags(group, value.asObject());
    } else if (key == "fields") {
      loadFields(group, value.asObject());
    } else {
      throwUnknownKey(name, {"measurements", "tags", "fields"});
    }
  }
  if (group.measurements.empty())
    failAt(object.location(), "missing measurments in InfluxDB write request record Group");
  if (group.fields.empty()) failAt(object.location(), "missing fields in InfluxDB write request record Group");
  // Some servers (InfluxDB 3) refuse a line whose tag and field share a key;
  // others take it. A warning, not a refusal: the model may be meant for the
  // latter.
  for (const ItemSpec& tag : group.tags) {
    for (const ItemSpec& field : group.fields) {
      if (tag.key != field.key || tag.key == "host") continue;
      std::string place = field.sourceLocation ? field.sourceLocation.toString() + ": " : std::string();
      process::notice("warning: " + place + "field key \"" + field.key +
                      "\" of InfluxDB write request record Group is also one of its tag keys: InfluxDB 3 refuses "
                      "such lines");
    }
  }
}

void WriteRequest::loadMeasurements(RecordGroup& group, const Object& object, config::Resolver& resolver) {
  if (object.empty()) failAt(object.location(), "empty measurments list in InfluxDB write request record Group");
  // A group may measure many thousands of elements: names taken are looked
  // up, not searched for. They stay where the list holds them.
  std::unordered_set<std::string_view> taken;
  for (const Measurement& earlier : group.measurements) taken.insert(earlier.escapedName);  // a repeated member
  for (auto it = object.begin(); it != object.end(); object.step(it)) {
    auto [name, value] = *it;
    if (auto message = RecordGroup::validateMeasurementName(name))
      failAt(name.location(), "invalid measurment name in InfluxDB write request record: " + *message);
    std::string escaped = escapeMeasurement(name);
    if (taken.contains(escaped)) refuseRepeated(name, "measurement name");
    Measurement& measurement = group.measurements.emplace_back(Measurement{std::string(name), {}, std::move(escaped)});
    taken.insert(measurement.escapedName);
    std::string reference = copyString(value);
    resolver.submitInternal<model::GenericElement, std::weak_ptr<model::GenericElement>>(
        reference, resolver.positionOf(value), std::ref(measurement.element));
  }
}

void WriteRequest::loadTags(RecordGroup& group, const Object& object) {
  for (auto it = object.begin(); it != object.end(); object.step(it)) {
    auto [name, value] = *it;
    if (auto message = RecordGroup::validateTagKey(name))
      failAt(name.location(), "invalid tag key in InfluxDB write request record Group: " + *message);
    std::string escaped = separated(escapeKey(name));
    refuseDuplicate(group.tags, escaped, name, "tag key");
    group.tags.push_back(ItemSpec{std::string(name), copyString(value), std::move(escaped), value.location()});
  }
  // A group with a "tags" member has exactly one "host" tag, even when the
  // member is repeated.
  bool hasHost = std::any_of(group.tags.begin(), group.tags.end(), [](const ItemSpec& tag) {
    return tag.key == "host" && std::holds_alternative<const std::string*>(tag.source);
  });
  if (!hasHost) group.tags.push_back(ItemSpec{"host", &computerName, separated(escapeKey("host")), {}});
  std::sort(group.tags.begin(), group.tags.end(), [](const ItemSpec& a, const ItemSpec& b) { return a.key < b.key; });
}

void WriteRequest::loadFields(RecordGroup& group, const Object& object) {
  if (object.empty()) failAt(object.location(), "empty field list in InfluxDB write request record Group");
  for (auto it = object.begin(); it != object.end(); object.step(it)) {
    auto [name, value] = *it;
    if (auto message = RecordGroup::validateFieldKey(name))
      failAt(name.location(), "invalid field key in InfluxDB write request record Group: " + *message);
    std::string escaped = separated(escapeKey(name));
    refuseDuplicate(group.fields, escaped, name, "field key");
    group.fields.push_back(ItemSpec{std::string(name), copyString(value), std::move(escaped), value.location()});
  }
}

void WriteRequest::loadBatchSize(const Object& object) {
  for (auto it = object.begin(); it != object.end(); object.step(it)) {
    auto [name, value] = *it;
    std::string_view key = name;
    if (key == "requests") {
      std::uint64_t count = readCount(value);
      if (count == 0) failAt(value.location(), "batch requests can not be zero or negative number");
      requests = count;
    } else if (key == "loops") {
      std::uint64_t count = readCount(value);
      if (count == 0) failAt(value.location(), "batch loops can not be zero or negative number");
      loops = count;
    } else {
      throwUnknownKey(name, {"requests", "loops"});
    }
  }
}

// "retain": {"bytes": B, "seconds": S}, both required; "postBytes",
// "directory" and "sync" optional. The kept text must leave room for the new
// lines in one compressible post. A check or a dry run touches no spool, so
// it refuses here a directory the real run could not use; the real run
// itself keeps the lines in memory then, with a notice, and runs on.
void WriteRequest::loadRetention(const Object& object, const process::LoadContext& context) {
  constexpr std::uint64_t largestRetention = 1000000000;
  // A post of less than one line's worth would only ever carry one batch.
  constexpr std::uint64_t smallestPost = 1024;
  Retention kept;
  std::optional<std::size_t> bytes;
  std::optional<std::int64_t> nanoseconds;
  std::optional<bool> sync;
  Location syncLocation;
  for (auto it = object.begin(); it != object.end(); object.step(it)) {
    auto [name, value] = *it;
    std::string_view key = name;
    if (key == "bytes") {
      std::uint64_t count = readCount(value);
      if (count == 0) failAt(value.location(), "retain bytes can not be zero or negative number");
      if (count > largestRetention)
        failAt(value.location(), "retain bytes can not be more than " + std::to_string(largestRetention));
      bytes = static_cast<std::size_t>(count);
    } else if (key == "seconds") {
      std::string text(value.parseNumberString());
      double seconds = std::strtod(text.c_str(), nullptr);
      if (!(seconds > 0)) failAt(value.location(), "retain seconds can not be zero or negative number");
      // Ten years and more are as good as no age limit.
      constexpr double longest = 315576000.0;
      nanoseconds = static_cast<std::int64_t>(std::min(seconds, longest) * 1e9);
    } else if (key == "postBytes") {
      std::uint64_t count = readCount(value);
      if (count < smallestPost || count > largestRetention)
        failAt(value.location(), "retain postBytes must be from " + std::to_string(smallestPost) + " to " +
                                     std::to_string(largestRetention));
      kept.postBytes = static_cast<std::size_t>(count);
    } else if (key == "directory") {
      std::string written = copyString(value);
      if (written.empty()) failAt(value.location(), "empty retain directory in InfluxDB write request");
      const Location& location = value.location();
      std::filesystem::path path = fromModelFolder(written, location);
      if (path.has_filename() == false) path = path.parent_path();
      if (auto owner = SpoolClaim::take(path.string(), deliveryOptions.name, deliveryOptions.claim))
        failAt(location,
               "retain directory \"" + path.string() + "\" is already used by write request \"" + *owner + "\"");
      if (context.dryRun) {
        if (std::optional<std::string> problem = spoolDirectoryProblem(path))
          failAt(location, "retain directory \"" + path.string() + "\" " + *problem);
      }
      kept.directory = path;
    } else if (key == "sync") {
      sync = value.asBool();
      syncLocation = value.location();
    } else {
      throwUnknownKey(name, {"bytes", "seconds", "postBytes", "directory", "sync"});
    }
  }
  if (!bytes) failAt(object.location(), "missing bytes in InfluxDB write request retain");
  if (!nanoseconds) failAt(object.location(), "missing seconds in InfluxDB write request retain");
  if (sync && !kept.directory) failAt(syncLocation, "retain sync needs a retain directory");
  kept.bytes = *bytes;
  kept.nanoseconds = *nanoseconds;
  kept.sync = sync.value_or(true);
  kept.dryRun = context.dryRun;
  deliveryOptions.retention = std::move(kept);
}

// "statistics": the measurement of the line that ends every post. Its tags
// name the client and the request, as the host names them ("client/request").
void WriteRequest::loadStatistics(const Value& value, const process::LoadContext& context) {
  std::string measurement = copyString(value);
  if (auto message = RecordGroup::validateMeasurementName(measurement))
    failAt(value.location(), "invalid statistics measurement name in InfluxDB write request: " + *message);
  std::string_view names = context.name;
  std::size_t slash = names.rfind('/');
  std::string_view clientName = slash == std::string_view::npos ? std::string_view() : names.substr(0, slash);
  std::string_view ownName = slash == std::string_view::npos ? names : names.substr(slash + 1);
  deliveryOptions.statisticsHead = influxDbClient::statisticsHead(measurement, clientName, ownName);
}

}  // namespace brimlet::plugins::influxDbClient
