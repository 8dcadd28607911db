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
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "brimlet/process/execution_context.h"
#include "line_corpus.h"
#include "line_parser.h"
#include "line_protocol/computer_name.h"
#include "static_plugin.h"
#include "write_request_probe.h"

namespace {

using namespace brimlet;
using namespace brimlet::plugins::influxDbClient;

using Point = testing_support::CorpusPoint;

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

// One generated model: a record group of one element, its lines and what
// they mean.
struct Generated {
  std::string payload;
  std::vector<Point> meant;  // one per line
};

const data::TimePoint runTime(data::Ticks(17000000001234567));
constexpr const char* runTimeText = "1700000000123456700";

// Loads the corpus's next record group with the statically linked plug-in
// and runs it once.
Generated generate(testing_support::LineCorpus& corpus) {
  const auto group = corpus.group("e");
  testing_support::StaticModel model(R"({"elements": {"e": )" + group.attributes + R"(},
 "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://127.0.0.1:9", "target": "Telegraf",
   "subservices": [{"class": "WriteRequest", "name": "w", "batchSize": {"loops": 1000},
     "recordGroups": [)" + group.recordGroup +
                                     "]}]}]}");
  model.model->prepare();
  auto& request = model.request("db/w");
  request.send(process::ExecutionContext(runTime));
  Generated generated{std::string(WriteRequestProbe::payload(request)), group.meant};
  for (Point& point : generated.meant) point.time = runTimeText;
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
  testing_support::LineCorpus corpus(20261212, {});
  std::string batch;
  std::vector<Point> meant;
  for (int models = 0; models < 150; ++models) {
    const Generated generated = generate(corpus);
    const auto lines = linesOf(generated.payload);
    ASSERT_EQ(lines.size(), generated.meant.size()) << testing::PrintToString(generated.payload);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE("line " + testing::PrintToString(lines[i]));
      const ReadBack read = readBack(lines[i]);
      EXPECT_EQ(read.error, "");
      ASSERT_EQ(read.points.size(), 1u);
      EXPECT_EQ(read.points[0], generated.meant[i]);
    }
    batch += generated.payload;
    meant.insert(meant.end(), generated.meant.begin(), generated.meant.end());
  }
  // Enough of the corpus is refused to show the names were hard ones.
  EXPECT_GT(corpus.refusedNames(), 100u);

  const ReadBack read = readBack(batch);
  EXPECT_EQ(read.error, "");
  ASSERT_EQ(read.points.size(), meant.size());
  for (std::size_t i = 0; i < meant.size(); ++i) EXPECT_EQ(read.points[i], meant[i]) << "point " << i;
}

// The test's own reference reader, which the other tests and the fuzz target
// use where the server's reader is not at hand, must read every generated
// payload as the server's reader does.
TEST_F(ServerReader, ReferenceReaderReadsAsTheServersReaderDoes) {
  testing_support::LineCorpus corpus(7, {});
  for (int models = 0; models < 50; ++models) {
    const Generated generated = generate(corpus);
    SCOPED_TRACE(testing::PrintToString(generated.payload));
    const ReadBack read = readBack(generated.payload);
    auto parsed = testing_support::parsePayload(generated.payload);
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
