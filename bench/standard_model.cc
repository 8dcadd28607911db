/*
 * Builds a model's JSON text by string concatenation. Each record adds an element "e<i>" with its
 * attributes and maps a measurement "boiler room <i>" to it. A shared field map, and a tag map of
 * site, then name which attributes form each line. Everything is wrapped in one Telegraf-style
 * client holding a single write request "fast" with one record group.
 */
#include "standard_model.h"

namespace bench_support {

std::string standardModel(int records, const std::string& url, bool wide, const std::string& requestMembers,
                          const std::string& clientMembers) {
  std::string elements;
  std::string measurements;
  for (int i = 0; i < records; ++i) {
    std::string name = "e" + std::to_string(i);
    // Separators go before every entry but the first, so neither JSON map gets a trailing comma.
    if (i) {
      elements += ",\n";
      measurements += ", ";
    }
    if (wide) {
      elements += "\"" + name + "\": {\"site\": {\"type\": \"string\", \"value\": \"North,East\"}";
      // A wide element has the site string plus f0 to f19 doubles. For i=2, f=3 the value is
      // 0.74+3.75+0.001 = 4.491, written by std::to_string as "4.491000".
      for (int f = 0; f < 20; ++f)
        elements += ", \"f" + std::to_string(f) +
                    "\": {\"type\": \"double\", \"value\": " + std::to_string(i * 0.37 + f * 1.25 + 0.001) + "}";
      elements += "}";
    } else {
      // Values vary with i: temperature is -12-i (i=3 gives -15), count is 7i, and running is
      // false for even i. The label carries a JSON \n escape, which decodes to a line feed.
      elements += "\"" + name + "\": {\"site\": {\"type\": \"string\", \"value\": \"North,East\"}, " +
                  "\"temperature\": {\"type\": \"int64\", \"value\": " + std::to_string(-12 - i) + "}, " +
                  "\"count\": {\"type\": \"uint64\", \"value\": " + std::to_string(7 * i) + "}, " +
                  "\"running\": {\"type\": \"bool\", \"value\": " + (i % 2 ? "true" : "false") + "}, " +
                  "\"label\": {\"type\": \"string\", \"value\": \"line" + std::to_string(i) + "\\nline2\"}}";
    }
    // Measurement names contain a space, so each line's measurement needs escaping.
    measurements += "\"boiler room " + std::to_string(i) + "\": \"" + name + "\"";
  }
  std::string fields;
  if (wide) {
    for (int f = 0; f < 20; ++f)
      fields += (f ? ", " : "") + std::string("\"f") + std::to_string(f) + "\": \"f" + std::to_string(f) + "\"";
  } else {
    // Each field name maps to the attribute of the same name on every element.
    fields = R"("temperature": "temperature", "count": "count", "running": "running", "label": "label")";
  }
  // clientMembers are spliced right after the target value, so each must begin with a comma.
  // requestMembers go after batchSize's trailing comma and before "recordGroups", so each must end
  // with one.
  return R"({"elements": {)" + elements + R"(},
 "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": ")" +
         url + R"(", "target": "Telegraf")" + clientMembers + R"(,
   "subservices": [{"class": "WriteRequest", "name": "fast", "batchSize": {"requests": 18446744073709551615}, )" +
         requestMembers + R"(
     "recordGroups": [{"measurements": {)" +
         measurements + R"(}, "tags": {"site": "site"}, "fields": {)" + fields + "}}]}]}]}";
}

}  // namespace bench_support
