// Whatever the text, its escaped form must read back as one element of a line
// that means the text: the reference reader must accept the line and find the
// text, apart from the documented rules (a line feed arrives as backslash-n,
// backslashes before a space and at the end are dropped, an empty text arrives
// as two double quotes). Names the naming rules refuse are not written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "line_parser.h"
#include "line_protocol/escape.h"
#include "write_request/record_group.h"

namespace {

using namespace brimlet::plugins::influxDbClient;
using testing_support::meantElement;
using testing_support::meantStringField;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] % 5;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string line;
  switch (kind) {
    case 0:
      if (RecordGroup::validateMeasurementName(text)) return 0;  // refused when a model is loaded
      line = escapeMeasurement(text) + " f=1 1";
      break;
    case 1:
      if (RecordGroup::validateTagKey(text)) return 0;
      line = "m," + escapeKey(text) + "=v f=1 1";
      break;
    case 2:
      line = "m,t=" + escapeTagValue(text) + " f=1 1";
      break;
    case 3:
      if (RecordGroup::validateFieldKey(text)) return 0;  // refused when a model is loaded
      line = "m " + escapeKey(text) + "=1 1";
      break;
    default:
      line = "m f=" + escapeStringField(text) + " 1";
  }
  // A line that ends early or late spoils the one after it, so the text's
  // line is read in a payload with a neighbour whose field key holds a quote.
  auto payload = testing_support::parsePayload(line + "\nn f\"=2 2\n");
  check(payload.has_value() && payload->size() == 2 && payload->back().measurement == "n" &&
        payload->back().fields.size() == 1 && payload->back().fields[0].first == "f\"");
  const auto* parsed = &payload->front();
  switch (kind) {
    case 0:
      check(parsed->measurement == meantElement(text));
      break;
    case 1:
      check(parsed->tags.size() == 1 && parsed->tags[0].first == meantElement(text));
      break;
    case 2:
      check(parsed->tags.size() == 1 && parsed->tags[0].second == meantElement(text));
      break;
    case 3:
      check(parsed->fields.size() == 1 && parsed->fields[0].first == meantElement(text));
      break;
    default:
      check(parsed->fields.size() == 1 && parsed->fields[0].second.text == meantStringField(text) &&
            parsed->fields[0].second.type == testing_support::FieldValue::Type::string);
  }
  check(parsed->timestamp == "1");
  return 0;
}
