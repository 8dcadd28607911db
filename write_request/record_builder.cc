// Turning record groups into records at prepare time: one record per
// measurement whose element is available, a read handle per tag and field.
#include <stdexcept>
#include <string>

#include "brimlet/utils/json/decoder/exception.h"
#include "line_protocol/record_writer.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

void WriteRequest::buildRecords(const RecordGroup& group) {
  for (const Measurement& measurement : group.measurements) {
    // The element is held only while its record is built; the read handles
    // keep what they read alive afterwards.
    std::shared_ptr<model::GenericElement> element = measurement.element.lock();
    if (!element) continue;
    Record& record = records.emplace_back(Record{&measurement.name, &measurement.escapedName, {}, {}, {}, {}, 0});
    record.omitUnreadable = omitUnreadable;
    record.tags.reserve(group.tags.size());
    for (const ItemSpec& tag : group.tags) record.tags.push_back(resolveItem(*element, tag));
    record.fields.reserve(group.fields.size());
    for (const ItemSpec& field : group.fields) record.fields.push_back(resolveItem(*element, field));
    composeLineHead(record);
  }
}

RecordEntry WriteRequest::resolveItem(const model::GenericElement& element, const ItemSpec& spec) {
  if (const auto* text = std::get_if<const std::string*>(&spec.source))
    return RecordEntry{&spec.key, *text, &spec.escapedKey};
  const std::string& attribute = std::get<std::string>(spec.source);
  RecordEntry entry{&spec.key, element.attributeReadHandle(attribute), &spec.escapedKey};
  if (std::get<data::ReadHandle>(entry.value) == data::ReadHandle::Error::noSuchAttribute)
    utils::json::decoder::throwWithLocation(
        spec.sourceLocation,
        std::runtime_error("Could not create InfluxDB write request record group field/tag \"" + spec.key +
                           "\": " + element.primaryKey() + " does not have an attribute named \"" + attribute + "\""));
  return entry;
}

}  // namespace brimlet::plugins::influxDbClient
