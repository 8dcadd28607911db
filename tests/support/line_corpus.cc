/*
 * Draws random record groups for the plug-in's model from one seeded 64-bit Mersenne Twister, each
 * paired with the points a server should read back from its lines. group builds tags, then fields,
 * then measurements. name draws each name and redraws those the given RecordGroup rule refuses,
 * counting each refusal, and distinct also redraws names whose meaning repeats one already in the
 * same set. Every draw advances the shared engine, so the same seed and the same calls give the
 * same groups.
 */
#include "line_corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <set>

#include "json_text.h"
#include "line_parser.h"
#include "write_request/record_group.h"

namespace testing_support {

using brimlet::plugins::influxDbClient::RecordGroup;

// Lets gtest print a point in failure messages; PrintToString escapes strings, so control bytes
// and quotes stay visible.
void PrintTo(const CorpusPoint& point, std::ostream* out) {
  *out << "name " << testing::PrintToString(point.name) << ", tags {";
  for (const auto& [key, value] : point.tags)
    *out << testing::PrintToString(key) << "=" << testing::PrintToString(value) << " ";
  *out << "}, fields {";
  for (const CorpusField& field : point.fields)
    *out << testing::PrintToString(field.key) << "=" << field.type << ":" << testing::PrintToString(field.value) << " ";
  *out << "}, time " << point.time;
}

std::string floatBits(double number) {
  char hex[17];
  // The raw bits, zero-padded to 16 hex digits, tell apart values that a decimal print may merge:
  // 0.0 gives 0000000000000000 and -0.0 gives 8000000000000000.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(number)));
  return hex;
}

LineCorpus::LineCorpus(std::uint64_t seed, Options corpusOptions) : engine(seed), options(std::move(corpusOptions)) {}

std::string LineCorpus::text(std::size_t maxPieces) {
  static const std::vector<std::string> pieces = {",",
                                                  " ",
                                                  "=",
                                                  "\"",
                                                  "\\",
                                                  "\\\\",
                                                  "#",
                                                  "\t",
                                                  "\r",
                                                  "\n",
                                                  std::string(1, '\0'),
                                                  "a",
                                                  "n",
                                                  "t",
                                                  "_",
                                                  "\xC3\xA9",
                                                  "\xE2\x82\xAC",
                                                  "\xF0\x9F\x98\x80",
                                                  "\\ ",
                                                  "\\,",
                                                  "\\=",
                                                  "\\\"",
                                                  "\\n",
                                                  " #",
                                                  "x"};
  std::string result;
  // The piece count is drawn from 0 to maxPieces inclusive, so an empty text is possible. Pieces
  // are one to several bytes long, so text(5) may hold more than five bytes.
  for (std::size_t count = below(maxPieces + 1); count > 0; --count) result += pieces[below(pieces.size())];
  return result;
}

template <typename Rule>
std::string LineCorpus::name(Rule rule) {
  for (;;) {
    std::string candidate = text(5);
    // A candidate is kept when the rule returns something false. Otherwise it counts as refused
    // and another is drawn, with no limit on tries.
    if (!rule(candidate)) return candidate;
    ++refused;
  }
}

// Finite doubles of every size, small fractions and signed zeros among them.
double LineCorpus::anyDouble() {
  switch (below(3)) {
    case 0:
      // below(2001) minus 1000 spans -1000 to 1000, so this gives eighths from -125 to 125, all
      // exact in a double. For example, a draw of 3 gives -997/8 = -124.625.
      return static_cast<double>(static_cast<int>(below(2001)) - 1000) / 8;
    case 1:
      return below(2) ? 0.0 : -0.0;
    default:
      for (;;) {
        // Random bits are read as a double; NaN and infinities are redrawn.
        const double number = std::bit_cast<double>(engine());
        if (std::isfinite(number)) return number;
      }
  }
}

CorpusGroup LineCorpus::group(const std::string& element) {
  std::string attributes;
  std::string tags;
  std::string fields;
  // add records a value twice: as a typed attribute of the element, and as a key-to-attribute
  // entry in the tag or field members.
  auto add = [&](std::string& members, const std::string& key, const std::string& attribute, const std::string& type,
                 const std::string& json) {
    attributes += (attributes.empty() ? "" : ", ") + jsonString(attribute) + R"(: {"type": ")" + type +
                  R"(", "value": )" + json + "}";
    members += (members.empty() ? "" : ", ") + jsonString(key) + ": " + jsonString(attribute);
  };
  // Names that mean the same would be written alike (and refused as
  // duplicates) or, as tags, be one tag to a server: drawn again.
  auto distinct = [this](std::set<std::string>& meanings, auto rule) {
    for (;;) {
      std::string key = name(rule);
      if (meanings.insert(meantElement(key)).second) return key;
    }
  };

  std::vector<std::pair<std::string, std::string>> meantTags = {{"host", options.hostTag}};
  // Seeding the set with host keeps drawn tag keys from meaning host, which every point carries
  // with the option's value.
  std::set<std::string> tagMeanings = {"host"};
  for (std::size_t i = 0, count = 1 + below(3); i < count; ++i) {
    const std::string key = distinct(tagMeanings, RecordGroup::validateTagKey);
    const std::string value = text(8);
    add(tags, key, "t" + std::to_string(i), "string", jsonString(value));
    meantTags.emplace_back(meantElement(key), meantElement(value));
  }
  // Sorted to match the order a CorpusPoint keeps its tags in.
  std::sort(meantTags.begin(), meantTags.end());

  std::vector<CorpusField> meantFields;
  std::set<std::string> fieldMeanings;
  for (std::size_t i = 0, count = 1 + below(4); i < count; ++i) {
    const std::string key = distinct(fieldMeanings, RecordGroup::validateFieldKey);
    const std::string attribute = "f" + std::to_string(i);
    CorpusField meant{meantElement(key), "", ""};
    // Case 4, unsigned, can only be drawn when unsigned integers are enabled.
    switch (below(options.unsignedIntegers ? 5 : 4)) {
      case 0: {
        const double number = anyDouble();
        char json[40];
        // %.17g prints enough digits for the double to read back to the same bits that floatBits
        // records.
        std::snprintf(json, sizeof json, "%.17g", number);
        add(fields, key, attribute, "double", json);
        meant.type = "float";
        meant.value = floatBits(number);
        break;
      }
      case 1: {
        const auto number = static_cast<std::int64_t>(engine());
        add(fields, key, attribute, "int64", std::to_string(number));
        meant.type = "integer";
        meant.value = std::to_string(number);
        break;
      }
      case 2: {
        const bool flag = below(2) == 1;
        add(fields, key, attribute, "bool", flag ? "true" : "false");
        meant.type = "boolean";
        meant.value = flag ? "true" : "false";
        break;
      }
      case 3: {
        const std::string value = text(8);
        add(fields, key, attribute, "string", jsonString(value));
        meant.type = "string";
        meant.value = meantStringField(value);
        break;
      }
      default: {
        // Shifting right by 0 to 63 bits spreads the sizes: a shift of 0 keeps all 64 bits, while
        // a shift of 63 leaves only 0 or 1.
        const std::uint64_t number = engine() >> below(64);
        add(fields, key, attribute, "uint64", std::to_string(number));
        meant.type = "unsigned";
        meant.value = std::to_string(number);
      }
    }
    meantFields.push_back(std::move(meant));
  }

  CorpusGroup group;
  std::set<std::string> measurementMeanings;
  std::string measurements;
  for (std::size_t i = 0, count = 1 + below(2); i < count; ++i) {
    const std::string measurement = distinct(measurementMeanings, RecordGroup::validateMeasurementName);
    measurements += (measurements.empty() ? "" : ", ") + jsonString(measurement) + ": " + jsonString(element);
    // Each measurement gets its own point over the same element, with the shared sorted tags and
    // the fields in the order drawn; its time stays empty.
    group.meant.push_back({meantElement(measurement), meantTags, meantFields, ""});
  }
  group.attributes = "{" + attributes + "}";
  group.recordGroup =
      R"({"measurements": {)" + measurements + R"(}, "tags": {)" + tags + R"(}, "fields": {)" + fields + "}}";
  return group;
}

}  // namespace testing_support
