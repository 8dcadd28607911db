// The generated record groups of line_corpus.h, written by the runner into the
// real database server in one batch and read back through its query API: every
// measurement, tag, field and timestamp must be stored as meant. The server's
// line reader is checked byte for byte in tests/readback; this shows the same
// holds for what the server stores and answers.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host_runner.h"
#include "json_text.h"
#include "line_corpus.h"
#include "model_text.h"
#include "shared_database.h"

namespace {

using testing_support::CorpusField;
using testing_support::CorpusPoint;

std::string text(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

// A stored field in the corpus's terms, as the query API answers it. The
// answer's numbers carry no type: the meant type says how to read them.
std::string storedValue(const rapidjson::Value& value, const std::string& type) {
  if (type == "string") return value.IsString() ? text(value) : "(not a string)";
  if (type == "boolean") return value.IsBool() ? (value.GetBool() ? "true" : "false") : "(not a boolean)";
  if (type == "integer") return value.IsInt64() ? std::to_string(value.GetInt64()) : "(not an integer)";
  // A float that is a whole number comes as an integer, and -0 as 0.
  if (!value.IsNumber()) return "(not a number)";
  const double number = value.GetDouble();
  return testing_support::floatBits(number == 0 ? 0.0 : number);
}

TEST(EndToEnd, GeneratedLinesAreStoredAsMeant) {
  e2e::influx->createDatabase("readback");
  // This server version has no unsigned integers; measurement names are kept
  // apart across groups, since a measurement's field keeps its first type.
  testing_support::LineCorpus corpus(20261213, {.unsignedIntegers = false});
  std::string elements;
  std::string groups;
  std::map<std::string, CorpusPoint> meant;  // by measurement
  std::map<std::string, std::string> fieldTypes;
  for (int i = 0; meant.size() < 150 && i < 1000; ++i) {
    const std::string element = "e" + std::to_string(i);
    auto group = corpus.group(element);
    if (std::any_of(group.meant.begin(), group.meant.end(), [&](const auto& point) { return meant.count(point.name); }))
      continue;
    // A query over several measurements answers a field key of two types
    // in one of them only: such a group is left out too.
    const auto& fields = group.meant.front().fields;
    if (std::any_of(fields.begin(), fields.end(), [&](const auto& field) {
          auto known = fieldTypes.find(field.key);
          return known != fieldTypes.end() && known->second != field.type;
        }))
      continue;
    for (const auto& field : fields) fieldTypes[field.key] = field.type;
    for (CorpusPoint& point : group.meant) {
      point.time = "1700000000123456700";
      meant[point.name] = point;
    }
    elements += (elements.empty() ? "" : ", ") + testing_support::jsonString(element) + ": " + group.attributes;
    groups += (groups.empty() ? "" : ", ") + group.recordGroup;
  }
  const std::string path = testing_support::writeModel(
      "generated.json", e2e::modelText("{" + elements + "}", e2e::influxClient(e2e::influx->url(), "readback"),
                                       e2e::request("w", "[" + groups + "]")));
  auto outcome = testing_support::runHost("run '" + path + "' " + e2e::runTime + " --runs 1");
  ASSERT_EQ(outcome.status, 0) << outcome.output;

  rapidjson::Document answer;
  answer.Parse<rapidjson::kParseFullPrecisionFlag>(
      e2e::influx->query("readback", "SELECT * FROM /.*/ GROUP BY *").c_str());
  ASSERT_FALSE(answer.HasParseError());
  const auto& result = answer["results"][0];
  ASSERT_TRUE(result.HasMember("series"));
  std::set<std::string> stored;
  for (const auto& series : result["series"].GetArray()) {
    const std::string name = text(series["name"]);
    SCOPED_TRACE("measurement " + testing::PrintToString(name));
    auto it = meant.find(name);
    ASSERT_NE(it, meant.end());
    stored.insert(name);
    const CorpusPoint& point = it->second;

    // A query over all measurements answers every tag key and field key of
    // all of them: a tag the series lacks is empty (no meant value is) and a
    // field it lacks is null. The computer name is the runner's own: "host"
    // is only looked for.
    std::vector<std::pair<std::string, std::string>> tags;
    for (const auto& tag : series["tags"].GetObject())
      if (text(tag.name) != "host" && tag.value.GetStringLength() > 0)
        tags.emplace_back(text(tag.name), text(tag.value));
    std::sort(tags.begin(), tags.end());
    std::vector<std::pair<std::string, std::string>> meantTags;
    for (const auto& tag : point.tags)
      if (tag.first != "host") meantTags.push_back(tag);
    EXPECT_EQ(tags, meantTags);
    EXPECT_TRUE(series["tags"].HasMember("host"));

    ASSERT_EQ(series["values"].Size(), 1u);
    const auto& row = series["values"][0];
    const auto& columns = series["columns"];
    EXPECT_EQ(text(columns[0]), "time");
    EXPECT_EQ(std::count_if(row.Begin() + 1, row.End(), [](const auto& value) { return !value.IsNull(); }),
              static_cast<std::ptrdiff_t>(point.fields.size()));
    EXPECT_EQ(std::to_string(row[0].GetInt64()), point.time);
    for (const CorpusField& field : point.fields) {
      SCOPED_TRACE("field " + testing::PrintToString(field.key));
      rapidjson::SizeType column = 1;
      while (column < columns.Size() && text(columns[column]) != field.key) ++column;
      ASSERT_LT(column, columns.Size());
      const std::string want = field.type == "float" && field.value == testing_support::floatBits(-0.0)
                                   ? testing_support::floatBits(0.0)
                                   : field.value;
      EXPECT_EQ(storedValue(row[column], field.type), want);
    }
  }
  EXPECT_EQ(stored.size(), meant.size());
}

}  // namespace
