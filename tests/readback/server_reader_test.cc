// Every line the plug-in writes must read back, through the database server's
// own line-protocol reader (line_reader.go), as what it was meant to say: each
// name, tag, field type and value and the timestamp, a line at a time and
// as one batch. The lines come from generated models full of bytes that line
// protocol treats specially; names that the naming rules refuse are not
// written, values cannot be refused and must always read back.
//
// What "meant" is: the value as read from the model, except where the README
// documents a rewrite (a line feed in a name or tag value arrives as
// backslash-n; backslashes right before a space or at the end of a name or tag
// value are dropped; an empty name or tag value arrives as two double quotes;
// line feed, carriage return and tab in a string field arrive as backslash-n,
// -r and -t).
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "brimlet/process/execution_context.h"
#include "json_text.h"
#include "line_parser.h"
#include "line_protocol/computer_name.h"
#include "static_plugin.h"
#include "write_request/record_group.h"
#include "write_request_probe.h"

namespace {

using namespace brimlet;
using namespace brimlet::plugins::influxDbClient;
using testing_support::jsonString;
using testing_support::meantElement;
using testing_support::meantStringField;

// ---- What a point says, as the server's reader reports it and as meant.

struct Field {
  std::string key;
  std::string type;   // float, integer, unsigned, boolean, string
  std::string value;  // float bits in hex, decimal, true/false, or the text
  friend bool operator==(const Field&, const Field&) = default;
};

struct Point {
  std::string name;
  std::vector<std::pair<std::string, std::string>> tags;  // sorted
  std::vector<Field> fields;                              // in line order
  std::string time;
  friend bool operator==(const Point&, const Point&) = default;
};

void PrintTo(const Point& point, std::ostream* out) {
  *out << "name " << testing::PrintToString(point.name) << ", tags {";
  for (const auto& [key, value] : point.tags)
    *out << testing::PrintToString(key) << "=" << testing::PrintToString(value) << " ";
  *out << "}, fields {";
  for (const Field& field : point.fields)
    *out << testing::PrintToString(field.key) << "=" << field.type << ":" << testing::PrintToString(field.value) << " ";
  *out << "}, time " << point.time;
}

struct ReadBack {
  std::vector<Point> points;
  std::string error;  // empty unless the reader refused a line
};

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Runs the server's reader over `payload`.
ReadBack readBack(const std::string& payload) {
  char path[] = "/tmp/readback-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot make a temporary file");
  const bool written = write(fd, payload.data(), payload.size()) == static_cast<ssize_t>(payload.size());
  close(fd);
  std::string output;
  if (written) {
    const std::string command = std::string(LINE_READER) + " < " + path;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot start " + command);
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, got);
  }
  unlink(path);
  rapidjson::Document json;
  json.Parse(output.c_str());
  if (json.HasParseError() || !json.IsObject()) throw std::runtime_error("no answer from the line reader: " + output);
  ReadBack read;
  read.error = json["error"].GetString();
  for (const auto& item : json["points"].GetArray()) {
    Point point;
    point.name = fromHex(item["name"].GetString());
    for (const auto& tag : item["tags"].GetArray())
      point.tags.emplace_back(fromHex(tag[0].GetString()), fromHex(tag[1].GetString()));
    std::sort(point.tags.begin(), point.tags.end());
    for (const auto& field : item["fields"].GetArray()) {
      std::string type = field[1].GetString();
      std::string value = field[2].GetString();
      point.fields.push_back({fromHex(field[0].GetString()), type, type == "string" ? fromHex(value) : value});
    }
    point.time = item["time"].GetString();
    read.points.push_back(std::move(point));
  }
  return read;
}

// ---- Generated models.

// A value of an attribute: its JSON in the model and what it means on a line.
struct Value {
  std::string type;  // the attribute's type in the model
  std::string json;
  Field meant;  // without the key
};

// Texts made of the bytes that line protocol treats specially, runs of
// backslashes and the bytes around them, in random order and number.
class Corpus {
 public:
  explicit Corpus(std::uint64_t seed) : engine(seed) {}

  std::string text(std::size_t maxPieces) {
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
    std::string text;
    for (std::size_t count = below(maxPieces + 1); count > 0; --count) text += pieces[below(pieces.size())];
    return text;
  }

  // A name the rule accepts; the rule's refusals are counted.
  template <typename Rule>
  std::string name(Rule rule) {
    for (;;) {
      std::string candidate = text(5);
      if (!rule(candidate)) return candidate;
      ++refusedNames;
    }
  }

  Value value() {
    switch (below(5)) {
      case 0: {
        const double number = anyDouble();
        char json[40];
        std::snprintf(json, sizeof json, "%.17g", number);
        return {"double", json, {"", "float", bits(number)}};
      }
      case 1: {
        const auto number = static_cast<std::int64_t>(engine());
        return {"int64", std::to_string(number), {"", "integer", std::to_string(number)}};
      }
      case 2: {
        const std::uint64_t number = engine() >> below(64);
        return {"uint64", std::to_string(number), {"", "unsigned", std::to_string(number)}};
      }
      case 3: {
        const bool flag = below(2) == 1;
        return {"bool", flag ? "true" : "false", {"", "boolean", flag ? "true" : "false"}};
      }
      default: {
        std::string text = this->text(8);
        return {"string", jsonString(text), {"", "string", meantStringField(text)}};
      }
    }
  }

  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(engine() % bound); }

  std::size_t refusedNames = 0;

 private:
  // Finite doubles of every size, small integers and signed zeros among them.
  double anyDouble() {
    switch (below(3)) {
      case 0:
        return static_cast<double>(static_cast<int>(below(2001)) - 1000) / 8;
      case 1:
        return below(2) ? 0.0 : -0.0;
      default:
        for (;;) {
          const double number = std::bit_cast<double>(engine());
          if (std::isfinite(number)) return number;
        }
    }
  }

  static std::string bits(double number) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(number)));
    return hex;
  }

  std::mt19937_64 engine;
};

// One generated model: a record group of one element, its lines and what
// they mean.
struct Generated {
  std::string payload;
  std::vector<Point> meant;  // one per line
};

const data::TimePoint runTime(data::Ticks(17000000001234567));
constexpr const char* runTimeText = "1700000000123456700";

// Builds a model of one element whose attributes are the tag and field
// values, with one or two measurements of random names; runs it once.
std::optional<Generated> generate(Corpus& corpus) {
  std::string attributes;
  std::string tags;
  std::string fields;
  std::vector<std::pair<std::string, std::string>> meantTags = {{"host", "PLC01"}};
  std::vector<Field> meantFields;
  auto add = [&](std::string& members, const std::string& key, const std::string& attribute, const Value& value) {
    attributes += (attributes.empty() ? "" : ", ") + jsonString(attribute) + R"(: {"type": ")" + value.type +
                  R"(", "value": )" + value.json + "}";
    members += (members.empty() ? "" : ", ") + jsonString(key) + ": " + jsonString(attribute);
  };
  for (int i = 0, count = 1 + static_cast<int>(corpus.below(3)); i < count; ++i) {
    std::string key = corpus.name(RecordGroup::validateTagKey);
    std::string text = corpus.text(8);
    add(tags, key, "t" + std::to_string(i), {"string", jsonString(text), {}});
    meantTags.emplace_back(meantElement(key), meantElement(text));
  }
  for (int i = 0, count = 1 + static_cast<int>(corpus.below(4)); i < count; ++i) {
    std::string key = corpus.name(RecordGroup::validateFieldKey);
    Value value = corpus.value();
    add(fields, key, "f" + std::to_string(i), value);
    value.meant.key = meantElement(key);
    meantFields.push_back(value.meant);
  }
  std::sort(meantTags.begin(), meantTags.end());
  std::vector<std::string> names = {corpus.name(RecordGroup::validateMeasurementName)};
  if (corpus.below(2) == 1) names.push_back(corpus.name(RecordGroup::validateMeasurementName));
  std::string measurements;
  for (const std::string& name : names)
    measurements += (measurements.empty() ? "" : ", ") + jsonString(name) + R"(: "e")";

  const std::string model = R"({"elements": {"e": {)" + attributes + R"(}},
 "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://127.0.0.1:9", "target": "Telegraf",
   "subservices": [{"class": "WriteRequest", "name": "w", "batchSize": {"loops": 1000},
     "recordGroups": [{"measurements": {)" +
                            measurements + R"(}, "tags": {)" + tags + R"(}, "fields": {)" + fields + "}}]}]}]}";
  std::unique_ptr<testing_support::StaticModel> loaded;
  try {
    loaded = std::make_unique<testing_support::StaticModel>(model);
  } catch (const std::exception& error) {
    // Names that differ only until escaped, or a name used twice.
    if (std::string(error.what()).find("duplicate") != std::string::npos) return std::nullopt;
    throw;
  }
  loaded->model->prepare();
  auto& request = loaded->request("db/w");
  request.send(process::ExecutionContext(runTime));
  Generated generated{WriteRequestProbe::payload(request), {}};
  for (const std::string& name : names)
    generated.meant.push_back({meantElement(name), meantTags, meantFields, runTimeText});
  return generated;
}

class ServerReader : public testing::Test {
 protected:
  void SetUp() override {
    savedName = computerName;
    computerName = "PLC01";
  }
  void TearDown() override { computerName = savedName; }

  std::string savedName;
};

// The lines of a payload, each with its line feed (the writer's own lines
// never hold a raw one).
std::vector<std::string> linesOf(const std::string& payload) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < payload.size(); start = end + 1) {
    end = payload.find('\n', start);
    lines.push_back(payload.substr(start, end + 1 - start));
  }
  return lines;
}

TEST_F(ServerReader, GeneratedModelsReadBackAsMeantLineByLineAndAsOneBatch) {
  Corpus corpus(20261212);
  std::string batch;
  std::vector<Point> meant;
  int models = 0;
  for (int attempt = 0; models < 150 && attempt < 1000; ++attempt) {
    auto generated = generate(corpus);
    if (!generated) continue;
    ++models;
    const auto lines = linesOf(generated->payload);
    ASSERT_EQ(lines.size(), generated->meant.size()) << testing::PrintToString(generated->payload);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE("line " + testing::PrintToString(lines[i]));
      const ReadBack read = readBack(lines[i]);
      EXPECT_EQ(read.error, "");
      ASSERT_EQ(read.points.size(), 1u);
      EXPECT_EQ(read.points[0], generated->meant[i]);
    }
    batch += generated->payload;
    meant.insert(meant.end(), generated->meant.begin(), generated->meant.end());
  }
  ASSERT_EQ(models, 150);
  // Enough of the corpus is refused to show the names were hard ones.
  EXPECT_GT(corpus.refusedNames, 100u);

  const ReadBack read = readBack(batch);
  EXPECT_EQ(read.error, "");
  ASSERT_EQ(read.points.size(), meant.size());
  for (std::size_t i = 0; i < meant.size(); ++i) EXPECT_EQ(read.points[i], meant[i]) << "point " << i;
}

// The test's own reference reader, which the other tests and the fuzz target
// use where the server's reader is not at hand, must read every generated
// payload as the server's reader does.
TEST_F(ServerReader, ReferenceReaderReadsAsTheServersReaderDoes) {
  Corpus corpus(7);
  for (int models = 0, attempt = 0; models < 50 && attempt < 400; ++attempt) {
    auto generated = generate(corpus);
    if (!generated) continue;
    ++models;
    SCOPED_TRACE(testing::PrintToString(generated->payload));
    const ReadBack read = readBack(generated->payload);
    auto parsed = testing_support::parsePayload(generated->payload);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), read.points.size());
    for (std::size_t i = 0; i < parsed->size(); ++i) {
      const auto& line = (*parsed)[i];
      const Point& point = read.points[i];
      EXPECT_EQ(line.measurement, point.name);
      auto tags = line.tags;
      std::sort(tags.begin(), tags.end());
      EXPECT_EQ(tags, point.tags);
      ASSERT_EQ(line.fields.size(), point.fields.size());
      for (std::size_t f = 0; f < line.fields.size(); ++f) {
        EXPECT_EQ(line.fields[f].first, point.fields[f].key);
        if (point.fields[f].type == "string") {
          EXPECT_EQ(line.fields[f].second.text, point.fields[f].value);
        }
      }
      EXPECT_EQ(line.timestamp, point.time);
    }
  }
}

}  // namespace
