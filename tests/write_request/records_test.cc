// Records built at prepare time and the lines they write, from model files
// loaded by the host with the statically linked plug-in.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "attributes.h"
#include "brimlet/config/resolver.h"
#include "brimlet/process/execution_context.h"
#include "brimlet/utils/json/decoder/document.h"
#include "json_text.h"
#include "line_parser.h"
#include "line_protocol/computer_name.h"
#include "line_protocol/timestamp.h"
#include "static_plugin.h"
#include "thrown.h"
#include "write_request_probe.h"

namespace {

using namespace brimlet;
using namespace brimlet::plugins::influxDbClient;
using testing_support::FieldValue;
using testing_support::meantElement;
using testing_support::meantStringField;
using testing_support::StaticModel;

// Ticks count 100 ns units: 17000000001234567 ticks times 100 gives 1700000000123456700, the
// timestamp every expected line below ends with.
const data::TimePoint runTime(data::Ticks(17000000001234567));  // 2023-11-14 22:13:20.1234567 UTC

// The computer name as the test wants it, restored afterwards.
class RecordsTest : public testing::Test {
 protected:
  // computerName is shared state read when lines are built, so each test sets it to PLC01, which
  // every expected host tag assumes, and puts the old value back afterwards.
  void SetUp() override {
    savedName = computerName;
    computerName = "PLC01";
  }
  void TearDown() override { computerName = savedName; }

  // A model of the given elements and one write request "db/fast" that holds
  // the given record groups; the batch never fills, so runs only append.
  // `members` of the request go before its groups.
  std::unique_ptr<StaticModel> load(const std::string& elements, const std::string& groups,
                                    const std::string& members = "") {
    // members is spliced in raw right before recordGroups, so a caller's text must end with a
    // comma, as the unreadable omit test passes it.
    return std::make_unique<StaticModel>(R"({"elements": )" + elements + R"(,
 "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://127.0.0.1:9", "target": "Telegraf",
   "subservices": [{"class": "WriteRequest", "name": "fast", "batchSize": {"loops": 1000}, )" +
                                         members + R"(
                    "recordGroups": )" + groups +
                                         "}]}]}");
  }

  // The payload returned is everything appended so far, not just this run's lines, so a test that
  // runs twice sees both runs, as the several-runs test checks.
  std::string run(StaticModel& model, data::TimePoint time = runTime) {
    auto& request = model.request("db/fast");
    request.send(process::ExecutionContext(time));
    return std::string(WriteRequestProbe::payload(request));
  }

  std::string savedName;
};

// Shows several rules at once: the space in the measurement name and the comma in the tag value
// get a backslash, int64 gets suffix i and uint64 suffix u, bools are written as words, a line
// feed in a string field becomes backslash-n, an empty string becomes two double quotes, and host
// sorts before site.
TEST_F(RecordsTest, WorkedExampleIsWrittenByteForByte) {
  auto model = load(R"({
      "boiler-a": {"site": {"type": "string", "value": "North,East"}, "temperature": {"type": "int64", "value": -12},
                   "count": {"type": "uint64", "value": 7}, "running": {"type": "bool", "value": false},
                   "label": {"type": "string", "value": "line1\nline2"}},
      "boiler-b": {"site": {"type": "string", "value": "South"}, "temperature": {"type": "int64", "value": 3},
                   "count": {"type": "uint64", "value": 0}, "running": {"type": "bool", "value": true},
                   "label": {"type": "string", "value": ""}}})",
                    R"([{"measurements": {"boiler room": "boiler-a", "boiler2": "boiler-b"}, "tags": {"site": "site"},
         "fields": {"temperature": "temperature", "count": "count", "running": "running", "label": "label"}}])");
  // prepare builds the records that send writes from, so it must run before the first send.
  model->model->prepare();
  EXPECT_EQ(
      run(*model),
      "boiler\\ room,host=PLC01,site=North\\,East temperature=-12i,count=7u,running=false,label=\"line1\\nline2\" "
      "1700000000123456700\n"
      "boiler2,host=PLC01,site=South temperature=3i,count=0u,running=true,label=\"\" 1700000000123456700\n");
}

TEST_F(RecordsTest, LinesOfSeveralRunsCarryTheirOwnTimestamp) {
  // A double with a fraction is written bare, with no type suffix, as v=1.5 shows.
  auto model = load(R"({"b": {"v": {"type": "double", "value": 1.5}}})",
                    R"([{"measurements": {"m": "b", "n": "b"}, "fields": {"v": "v"}}])");
  model->model->prepare();
  run(*model, data::TimePoint(data::Ticks(1)));
  // The first run's lines stay in the payload and the second appends its own with timestamp 200,
  // Ticks(2) times 100, so four lines come back.
  EXPECT_EQ(run(*model, data::TimePoint(data::Ticks(2))), "m v=1.5 100\nn v=1.5 100\nm v=1.5 200\nn v=1.5 200\n");
}

// Without a tags member a line gets no host tag, while an empty tags object still gets host=PLC01.
TEST_F(RecordsTest, HostTagFollowsTheTagListRules) {
  auto model = load(R"({"b": {"v": {"type": "int64", "value": 1}, "z": {"type": "string", "value": "z"}}})",
                    R"([{"measurements": {"none": "b"}, "fields": {"v": "v"}},
                        {"measurements": {"empty": "b"}, "tags": {}, "fields": {"v": "v"}},
                        {"measurements": {"sorted": "b"}, "tags": {"Zone": "z", "area": "z", "ho": "z", "hosts": "z"},
                         "fields": {"v": "v"}}])");
  model->model->prepare();
  // Tag keys are placed in byte order: uppercase Zone comes before area, and host lands between ho
  // and hosts.
  EXPECT_EQ(run(*model),
            "none v=1i 1700000000123456700\n"
            "empty,host=PLC01 v=1i 1700000000123456700\n"
            "sorted,Zone=z,area=z,ho=z,host=PLC01,hosts=z v=1i 1700000000123456700\n");
}

TEST_F(RecordsTest, UnreadableTagIsWrittenAsQuestionMarksAndTheLineIsComplete) {
  auto model = load(R"({"b": {"broken": {"type": "unreadable"}, "none": {"type": "string"},
                              "empty": {"type": "string", "value": ""}, "v": {"type": "double"}}})",
                    R"([{"measurements": {"m": "b"}, "tags": {"a": "broken", "b": "none", "c": "empty"},
                         "fields": {"v": "v", "w": "broken"}}])");
  model->model->prepare();
  EXPECT_EQ(run(*model), "m,a=???,b=???,c=\"\",host=PLC01 v=0,w=0 1700000000123456700\n");
}

TEST_F(RecordsTest, WithUnreadableOmitAFieldWhoseReadGivesNoValueIsLeftOutNotWrittenAsZero) {
  // A read that gives nothing looks like a real 0 when written as one.
  auto model = load(R"({"b": {"broken": {"type": "unreadable"}, "none": {"type": "string"}, "v": {"type": "double"},
                              "ok": {"type": "int64", "value": 7}},
                        "c": {"v": {"type": "double"}}})",
                    R"([{"measurements": {"m": "b"}, "tags": {"a": "broken", "b": "none"},
                         "fields": {"v": "v", "w": "broken", "ok": "ok"}},
                        {"measurements": {"n": "c"}, "fields": {"v": "v"}}])",
                    R"("unreadable": "omit",)");
  // With unreadable set to omit, w and the valueless v are dropped and only ok is kept, while
  // record n, whose one field has no value, writes nothing.
  model->model->prepare();
  // Tags as ever; a line left without fields is not written.
  EXPECT_EQ(run(*model), "m,a=???,b=???,host=PLC01 ok=7i 1700000000123456700\n");
}

TEST_F(RecordsTest, FieldsWithoutALineProtocolFormAreLeftOut) {
  auto model = load(R"({"b": {"nan": {"type": "double", "value": 1}, "ok": {"type": "int64", "value": 2}}})",
                    R"([{"measurements": {"m": "b"}, "fields": {"first": "nan", "ok": "ok", "last": "nan"}}])");
  // The host's JSON has no NaN: the attribute is replaced after loading.
  model->model->element("b")->setAttribute(
      "nan", std::make_shared<brimlet::model::ConstantAttribute>(std::numeric_limits<double>::quiet_NaN()));
  model->model->prepare();
  // Both NaN fields, first and last, are dropped with no stray comma on either side, leaving ok=2i
  // alone.
  EXPECT_EQ(run(*model), "m ok=2i 1700000000123456700\n");
}

TEST_F(RecordsTest, RecordWithEveryFieldLeftOutWritesNoLineAndIsNotCounted) {
  auto model = load(R"({"b": {"v": {"type": "double", "value": 1}}, "c": {"v": {"type": "double", "value": 2}}})",
                    R"([{"measurements": {"bad": "b", "good": "c"}, "tags": {}, "fields": {"v": "v"}}])");
  model->model->element("b")->setAttribute(
      "v", std::make_shared<brimlet::model::ConstantAttribute>(std::numeric_limits<float>::infinity()));
  model->model->prepare();
  auto& request = model->request("db/fast");
  // writeRecord returns false and appends nothing when none of a record's fields can be written;
  // the LineEnd is given by hand here instead of coming from a run.
  EXPECT_FALSE(request.writeRecord(WriteRequestProbe::records(request)[0], LineEnd("1")));
  EXPECT_EQ(WriteRequestProbe::payload(request), "");
  // On a real send the record whose only field is infinite gives no line either, so only good is
  // written.
  EXPECT_EQ(run(*model), "good,host=PLC01 v=2 1700000000123456700\n");
}

TEST_F(RecordsTest, TwoMeasurementsOnOneElementBothReceiveIt) {
  auto model = load(R"({"b": {"v": {"type": "int64", "value": 1}}})",
                    R"([{"measurements": {"m": "b", "n": "b"}, "fields": {"v": "v"}},
                        {"measurements": {"o": "b"}, "fields": {"v": "v"}}])");
  model->model->prepare();
  // Each measurement of a group becomes its own record, so two groups naming three measurements on
  // one element give three records, written in the order they appear.
  EXPECT_EQ(WriteRequestProbe::records(model->request("db/fast")).size(), 3u);
  EXPECT_EQ(run(*model), "m v=1i 1700000000123456700\nn v=1i 1700000000123456700\no v=1i 1700000000123456700\n");
}

// Values far longer than a usual line: the line grows while it is written.
TEST_F(RecordsTest, LongValuesAreWrittenWhole) {
  auto repeat = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // Each of the 1000 commas in the tag value gets a backslash, making 2000 bytes, and each of the
  // 3000 double quotes in the string field gets one too, far past a usual line.
  auto model = load(R"({"b": {"t": {"type": "string", "value": ")" + std::string(1000, ',') +
                        R"("}, "s": {"type": "string", "value": ")" + repeat(R"(\")", 3000) + R"("}}})",
                    R"([{"measurements": {"m": "b"}, "tags": {"t": "t"}, "fields": {"s": "s"}}])");
  model->model->prepare();
  EXPECT_EQ(run(*model),
            "m,host=PLC01,t=" + repeat(R"(\,)", 1000) + " s=\"" + repeat(R"(\")", 3000) + "\" 1700000000123456700\n");
}

// A host attribute whose read fails by throwing.
class ThrowingAttribute : public brimlet::model::Attribute {
 public:
  // Every read throws, so any record that reaches this attribute fails partway through its fields.
  std::any read() const override { throw std::runtime_error("attribute gone"); }
};

TEST_F(RecordsTest, ReadThatThrowsLeavesNoPartOfItsLine) {
  auto model = load(R"({"b": {"v": {"type": "int64", "value": 1}, "w": {"type": "int64", "value": 2}}})",
                    R"([{"measurements": {"a": "b", "c": "b"}, "tags": {}, "fields": {"v": "v"}},
                        {"measurements": {"d": "b"}, "tags": {}, "fields": {"v": "v", "w": "w"}}])");
  model->model->element("b")->setAttribute("w", std::make_shared<ThrowingAttribute>());
  model->model->prepare();
  auto& request = model->request("db/fast");
  // The exception from w still reaches the caller of send.
  EXPECT_THROW(request.send(process::ExecutionContext(runTime)), std::runtime_error);
  // Records a and c finish before d reads w, so their lines stay, while d's line, already begun
  // with v=1i, is taken back whole.
  EXPECT_EQ(WriteRequestProbe::payload(request),
            "a,host=PLC01 v=1i 1700000000123456700\n"
            "c,host=PLC01 v=1i 1700000000123456700\n");
}

// Without the host's model: the test resolves only some of the references.
TEST_F(RecordsTest, MeasurementWhoseElementWasNotDeliveredGivesNoRecord) {
  // Builds the client and write request by hand from the static provider, classes[0] as the client
  // and classes[1] as the write request, so the test chooses which element references get
  // resolved.
  const auto& provider = testing_support::staticInfluxProvider();
  auto environment = provider.provider->createEnvironment();
  plugin::SharedFactory<process::Microservice> factory;
  auto client = environment->createMicroservice(*provider.classes[0], factory);
  auto clientDocument = utils::json::decoder::Document::parse("c.json", R"({"URL": "http://x", "target": "Telegraf"})");
  config::Resolver clientResolver(&clientDocument);
  client->loadConfig({"db"}, clientDocument.root().asObject(), clientResolver, [](const auto&, const auto&) {});
  auto request = client->createSubservice(*provider.classes[1], factory);
  auto document = utils::json::decoder::Document::parse(
      "r.json",
      R"({"recordGroups": [{"measurements": {"gone": "g", "here": "h", "never": "n"}, "fields": {"v": "v"}}]})");
  config::Resolver resolver(&document);
  request->loadConfig({"db/r"}, document.root().asObject(), resolver, [](const auto&, const auto&) {});
  // One slot for each measurement's element reference, g, h and n, in the order they appear; n is
  // never resolved.
  ASSERT_EQ(resolver.slots().size(), 3u);

  auto here = std::make_shared<model::GenericElement>("h");
  here->setAttribute("v", std::make_shared<brimlet::model::ConstantAttribute>(std::int64_t{1}));
  auto gone = std::make_shared<model::GenericElement>("g");
  using ElementEntry = config::Resolver::Entry<model::GenericElement>;
  static_cast<ElementEntry&>(*resolver.slots()[0].entry).resolveShared(resolver, gone);
  static_cast<ElementEntry&>(*resolver.slots()[1].entry).resolveShared(resolver, here);
  gone.reset();  // delivered, then destroyed before prepare

  // prepare skips gone, whose element no longer exists, and never, whose reference was never
  // resolved, which leaves one record.
  request->prepare();
  auto& writeRequest = static_cast<WriteRequest&>(*request);
  ASSERT_EQ(WriteRequestProbe::records(writeRequest).size(), 1u);
  // A record holds its measurement name through a pointer.
  EXPECT_EQ(*WriteRequestProbe::records(writeRequest)[0].measurement, "here");
}

TEST_F(RecordsTest, MissingAttributeFailsPrepareNamingKeyElementAndAttribute) {
  auto model =
      load(R"({"boiler1": {"v": {"type": "int64", "value": 1}}})",
           R"([{"measurements": {"m": "boiler1"}, "tags": {"zone": "v"}, "fields": {"v": "v", "level": "fill"}}])");
  // Found only at prepare, but located at the attribute name in "fields".
  auto thrown = testing_support::thrownBy([&] { model->request("db/fast").prepare(); });
  // The message names the field key level, the element boiler1 and the missing attribute fill; the
  // tag zone, pointing at v, exists and passes.
  EXPECT_EQ(thrown.message,
            "Could not create InfluxDB write request record group field/tag \"level\": boiler1 does not have an "
            "attribute named \"fill\"");
  EXPECT_EQ(thrown.at, "4:126");
  // The record under construction stays until the next prepare empties it.
  const auto& records = WriteRequestProbe::records(model->request("db/fast"));
  ASSERT_EQ(records.size(), 1u);
  // The one field is v, built before level failed.
  EXPECT_EQ(records[0].fields.size(), 1u);
  // A second prepare starts from an empty list and fails at the same place, so the count stays one
  // rather than growing to two.
  EXPECT_THROW(model->request("db/fast").prepare(), std::runtime_error);
  EXPECT_EQ(WriteRequestProbe::records(model->request("db/fast")).size(), 1u);
  // The host keeps the place when it remakes the error as its own.
  EXPECT_EQ(testing_support::thrownBy([&] { model->model->prepare(); }).at, "4:126");
}

TEST_F(RecordsTest, HostTagNeedsNoAttribute) {
  auto model = load(R"({"bare": {}, "b": {"v": {"type": "int64", "value": 1}}})",
                    R"([{"measurements": {"m": "bare"}, "tags": {}, "fields": {"v": "v"}}])");
  // The field v fails on bare, which has no attributes, after the host tag has already been built.
  EXPECT_THROW(model->model->prepare(), std::runtime_error);  // the field needs "v"; the tag "host" does not
  const auto& records = WriteRequestProbe::records(model->request("db/fast"));
  ASSERT_EQ(records.size(), 1u);
  // The tags object is empty, so the one tag is host.
  EXPECT_EQ(records[0].tags.size(), 1u);
}

TEST_F(RecordsTest, SecondPrepareRebuildsTheSameRecordsAndKeepsPendingLines) {
  auto model = load(R"({"b": {"v": {"type": "int64", "value": 1}}})",
                    R"([{"measurements": {"m": "b", "n": "b"}, "fields": {"v": "v"}}])");
  model->model->prepare();
  auto& request = model->request("db/fast");
  std::vector<const std::string*> first;
  for (const auto& record : WriteRequestProbe::records(request)) first.push_back(record.measurement);
  run(*model);
  request.prepare();
  std::vector<const std::string*> second;
  for (const auto& record : WriteRequestProbe::records(request)) second.push_back(record.measurement);
  // The rebuilt records point at the same measurement strings as the first ones, compared by
  // address.
  EXPECT_EQ(first, second);
  // The first run's lines, appended before the second prepare, are still in the payload.
  EXPECT_EQ(run(*model),
            "m v=1i 1700000000123456700\nn v=1i 1700000000123456700\n"
            "m v=1i 1700000000123456700\nn v=1i 1700000000123456700\n");
}

// What a server reads back must be what was meant, for names and values that
// need escaping. Line feeds arrive as backslash-n, backslashes before a space
// and at the end are dropped and an empty text arrives as two double quotes:
// the documented limits of the format.

TEST_F(RecordsTest, TrickyNamesAndValuesReadBackAsMeant) {
  // Each text goes into a measurement name, a tag key and value, and a field key and value,
  // covering separators, quotes, backslash runs, a trailing backslash, a line feed and non-ASCII
  // bytes.
  const std::vector<std::string> texts = {"plain",       "a b",          "x=1,y",
                                          " ,=",         "tab\there",    "quote\"d",
                                          "back\\slash", "ends\\",       "two\\\\",
                                          "a\\,b",       "c\\ d",        "e\\=f",
                                          "\\",          "line1\nline2", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
                                          "=",           "a=",           ",lead",
                                          "trail ",      "\"\"",         "\x7F\xC2\x80\xF4\x8F\xBF\xBF"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    auto json = testing_support::jsonString;
    // Names that the naming rules refuse (those a server cannot read back)
    // are left plain; values cannot be refused and must always read back.
    std::string measurement = RecordGroup::validateMeasurementName("m" + text) ? "m" : "m" + text;
    std::string key = RecordGroup::validateFieldKey("k" + text) ? "k" : "k" + text;
    std::string tagKey = RecordGroup::validateTagKey("k" + text + "k") ? "k" : "k" + text + "k";
    auto model = load(R"({"b": {"text": {"type": "string", "value": )" + json(text) + "}}}",
                      R"([{"measurements": {)" + json(measurement) + R"(: "b"}, "tags": {)" + json(tagKey) +
                          R"(: "text"}, "fields": {)" + json(key) + R"(: "text"}}])");
    model->model->prepare();
    // parsePayload gives no value when the payload cannot be read as lines, and the message below
    // shows the payload.
    auto lines = testing_support::parsePayload(run(*model));
    ASSERT_TRUE(lines.has_value()) << run(*model);
    ASSERT_EQ(lines->size(), 1u);
    const auto& line = lines->front();
    EXPECT_EQ(line.measurement, meantElement(measurement));
    ASSERT_EQ(line.tags.size(), 2u);
    EXPECT_EQ(line.tags[0], (std::pair<std::string, std::string>{"host", "PLC01"}));  // "host" < "k..."
    EXPECT_EQ(line.tags[1].first, meantElement(tagKey));
    // The tag value and the keys are compared with meantElement's form of what was written, and
    // the string field with meantStringField's.
    EXPECT_EQ(line.tags[1].second, meantElement(text));
    ASSERT_EQ(line.fields.size(), 1u);
    EXPECT_EQ(line.fields[0].first, meantElement(key));
    EXPECT_EQ(line.fields[0].second, (FieldValue{FieldValue::Type::string, meantStringField(text)}));
    EXPECT_EQ(line.timestamp, "1700000000123456700");
  }
}

}  // namespace
