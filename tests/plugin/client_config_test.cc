// The Client's configuration, loaded through the plug-in library as the host
// loads it. Each row marks with '@' the spot where its error must be located.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "brimlet/utils/json/decoder/exception.h"
#include "client/client.h"
#include "loaded_plugin.h"
#include "marked_text.h"
#include "named_rows.h"
#include "thrown.h"

namespace {

using testing_support::PrintTo;

using brimlet::plugins::influxDbClient::Client;
using brimlet::plugins::influxDbClient::Target;
namespace decoder = brimlet::utils::json::decoder;

// A load error row: json marks with '@' the spot where the error must be located, and message is
// the exact text expected.
struct ClientError {
  const char* name;
  const char* json;
  const char* message;
};

class ClientConfigErrors : public testing::TestWithParam<ClientError> {};

TEST_P(ClientConfigErrors, AreLocatedWithTheirExactMessage) {
  const auto& row = GetParam();
  // unmark gives the text without the '@' and, in at, the location of the mark in the form the
  // error text prints after the file name.
  auto marked = testing_support::unmark(row.json);
  testing_support::ClientFixture fixture;
  // thrownBy runs the load and records the message and location of what it throws.
  auto thrown = testing_support::thrownBy([&] { fixture.load(marked.text); });
  EXPECT_EQ(thrown.message, row.message);
  EXPECT_EQ(thrown.at, marked.at);
  // The located error is a std::runtime_error too, and says where it is.
  try {
    fixture.load(marked.text);
  } catch (const decoder::Exception& error) {
    EXPECT_EQ(std::string(error.what()), "client.json:" + marked.at + ": " + row.message);
    EXPECT_NE(dynamic_cast<const std::runtime_error*>(&error), nullptr);
  }
}

// Members holding a valid URL and target, spliced into rows by adjacent string literals.
#define INFLUX R"("URL": "http://db:8086", "target": "InfluxDB")"
#define TELEGRAF R"("URL": "http://agent:8186", "target": "Telegraf")"

// The rows fix the order of checks. An empty URL or target is refused at its member as soon as it
// is read, before a later valid one and before a missing URL is noticed. Missing or empty bucket,
// organization and token are checked after the whole object, in that order and at their last
// member, so an empty token is not reported while the bucket is missing. Under Telegraf, a
// non-empty bucket, organization or token is refused at its member, bucket first, even when it
// came before the target.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientConfigErrors,
    testing::Values(
        ClientError{"EmptyObject", "@{}", "missing URL for InfluxDB client"},
        ClientError{"OnlyUrl", R"(@{"URL": "http://db:8086"})", "missing target type for InfluxDB client"},
        ClientError{"LowerCaseUrlIsNotTheUrl", R"({@"url": "http://db:8086", "target": "InfluxDB", "name": "x"})",
                    "unknown parameter \"url\""},
        ClientError{"EmptyUrl", R"({"URL": @"", "target": "InfluxDB"})", "empty URL for InfluxDB client"},
        ClientError{"EmptyFirstUrlFailsAtOnce", R"({"URL": @"", "URL": "http://db:8086"})",
                    "empty URL for InfluxDB client"},
        ClientError{"UrlOfWrongType", R"({"URL": @5})", "expected a string, found a number"},
        ClientError{"EmptyTargetWinsOverMissingUrl", R"({"target": @""})", "empty target for InfluxDB client"},
        ClientError{"TargetInOtherCase", R"({"URL": "http://u", "target": @"influxdb"})",
                    "unknown target type \"influxdb\" for InfluxDB client"},
        ClientError{"TargetRepeatedAsWritten", R"({"target": @"Tele\"graf", "URL": ""})",
                    "unknown target type \"Tele\"graf\" for InfluxDB client"},
        ClientError{"EmptyBucket", "{" INFLUX R"(, "bucket": @"", "organization": "o", "token": "t"})",
                    "empty bucket type for InfluxDB client"},
        ClientError{"LastBucketLocationWins",
                    "{" INFLUX R"(, "bucket": "", "bucket": @"", "organization": "o", "token": "t"})",
                    "empty bucket type for InfluxDB client"},
        ClientError{"EarlierBucketReplacedByEmpty",
                    "{" INFLUX R"(, "bucket": "b", "bucket": @"", "organization": "o", "token": "t"})",
                    "empty bucket type for InfluxDB client"},
        ClientError{"MissingBucket", "@{" INFLUX R"(, "organization": "o", "token": "t"})",
                    "missing bucket type for InfluxDB client"},
        ClientError{"BucketCheckedBeforeToken", "@{" INFLUX R"(, "organization": "o", "token": ""})",
                    "missing bucket type for InfluxDB client"},
        ClientError{"EmptyOrganization", "{" INFLUX R"(, "bucket": "b", "organization": @"", "token": "t"})",
                    "empty organization for InfluxDB client"},
        ClientError{"MissingOrganization", "@{" INFLUX R"(, "bucket": "b", "token": "t"})",
                    "missing organization for InfluxDB client"},
        ClientError{"EmptyToken", "{" INFLUX R"(, "bucket": "b", "organization": "o", "token": @""})",
                    "empty token for InfluxDB client"},
        ClientError{"MissingToken", "@{" INFLUX R"(, "bucket": "b", "organization": "o"})",
                    "missing token for InfluxDB client"},
        ClientError{"LaterTargetOverrides", R"(@{"URL": "http://u", "target": "Telegraf", "target": "InfluxDB"})",
                    "missing bucket type for InfluxDB client"},
        ClientError{"TelegrafWithBucket", "{" TELEGRAF R"(, "bucket": @"b"})",
                    "target \"Telegraf\" does not require bucket for a InfluxDB client"},
        ClientError{"TelegrafWithOrganizationBeforeTarget",
                    R"({"organization": @"o", "URL": "http://u", "target": "Telegraf", "bucket": ""})",
                    "target \"Telegraf\" does nor require organization for a InfluxDB client"},
        ClientError{"TelegrafWithToken", "{" TELEGRAF R"(, "token": @"t", "organization": ""})",
                    "target \"Telegraf\" does nor require token for a InfluxDB client"},
        ClientError{"TelegrafBucketCheckedFirst", "{" TELEGRAF R"(, "token": "t", "bucket": @"b"})",
                    "target \"Telegraf\" does not require bucket for a InfluxDB client"},
        ClientError{"UnknownKeyGoesToTheHost", "{" TELEGRAF R"(, @"colour": "red"})", "unknown parameter \"colour\""},
        // A slip of a known key says which was meant.
        ClientError{"MisspelledKeyGetsAHint", "{" TELEGRAF R"(, @"organisation": "lab"})",
                    "unknown parameter \"organisation\" (did you mean \"organization\"?)"},
        ClientError{"KeyInTheWrongCaseGetsAHint", "{" TELEGRAF R"(, @"Token": "t"})",
                    "unknown parameter \"Token\" (did you mean \"token\"?)"},
        ClientError{"HostKeySlipGetsAHint", "{" TELEGRAF R"(, @"task": {}})",
                    "unknown parameter \"task\" (did you mean \"tasks\"?)"},
        // A URL or a credential that could never work is found at load.
        ClientError{"UrlSchemeMisspelt", R"({"URL": @"htp://db:8086", "target": "Telegraf"})",
                    "URL for InfluxDB client must begin with http:// or https://"},
        ClientError{"UrlWithoutScheme", R"({"URL": @"db:8086", "target": "Telegraf"})",
                    "URL for InfluxDB client must begin with http:// or https://"},
        ClientError{"UrlOfAFile", R"({"URL": @"file:///etc/passwd", "target": "Telegraf"})",
                    "URL for InfluxDB client must begin with http:// or https://"},
        ClientError{"UrlWithTrailingSpace", R"({"URL": @"http://db:8086 ", "target": "Telegraf"})",
                    "URL for InfluxDB client holds white space or a control character"},
        ClientError{"UrlWithLineFeed", R"({"URL": @"http://db\n:8086", "target": "Telegraf"})",
                    "URL for InfluxDB client holds white space or a control character"},
        ClientError{"UrlWithoutHost", R"({"URL": @"http://", "target": "Telegraf"})",
                    "URL for InfluxDB client has no host"},
        ClientError{"UrlWithPathButNoHost", R"({"URL": @"https:///write", "target": "Telegraf"})",
                    "URL for InfluxDB client has no host"},
        ClientError{"UrlWithOnlyAPort", R"({"URL": @"http://:8086", "target": "Telegraf"})",
                    "URL for InfluxDB client has no host"},
        ClientError{"UrlPortOutOfRange", R"({"URL": @"http://db:99999", "target": "Telegraf"})",
                    "invalid URL for InfluxDB client: Port number was not a decimal number between 0 and 65535"},
        ClientError{"TokenWithItsFilesLineFeed", "{" INFLUX R"(, "bucket": "b", "organization": "o", "token": @"t\n"})",
                    "token for InfluxDB client holds a control character"},
        ClientError{"TokenInjectingAHeader",
                    "{" INFLUX R"(, "token": @"t\r\nX-Admin: 1", "bucket": "b", "organization": "o"})",
                    "token for InfluxDB client holds a control character"},
        ClientError{"BucketWithNul", "{" INFLUX R"(, "bucket": @"b\u0000c", "organization": "o", "token": "t"})",
                    "bucket for InfluxDB client holds a control character"},
        ClientError{"OrganizationWithDelete",
                    "{" INFLUX R"(, "organization": @"o\u007f", "bucket": "b", "token": "t"})",
                    "organization for InfluxDB client holds a control character"},
        // Two ways to gzip, by name; anything else is a typo found at load.
        ClientError{"CompressionUnknown", "{" TELEGRAF R"(, "compression": @"gzip"})",
                    "unknown compression \"gzip\" for InfluxDB client: expected \"zlib\" or \"fast\""},
        ClientError{"CompressionInOtherCase", "{" TELEGRAF R"(, "compression": @"Fast"})",
                    "unknown compression \"Fast\" for InfluxDB client: expected \"zlib\" or \"fast\""},
        ClientError{"CompressionEmpty", "{" INFLUX R"(, "compression": @"", "bucket": "b"})",
                    "unknown compression \"\" for InfluxDB client: expected \"zlib\" or \"fast\""},
        ClientError{"CompressionAsALevel", "{" TELEGRAF R"(, "compression": @1})", "expected a string, found a number"},
        ClientError{"LinesAndColumns", "{\n  \"URL\": \"http://u\",\n  \"target\":\n    @\"Influx\"\n}",
                    "unknown target type \"Influx\" for InfluxDB client"}),
    [](const auto& instance) { return instance.param.name; });

class ClientConfig : public testing::Test {
 protected:
  // Casts the fixture's loaded client to Client to reach its settings.
  const Client& client() const { return static_cast<const Client&>(*fixture.client); }
  testing_support::ClientFixture fixture;
};

TEST_F(ClientConfig, StoresInfluxDbSettingsAsWritten) {
  // Values are stored without trimming or normalising: the bucket keeps its spaces and the URL its
  // trailing slash.
  fixture.load(R"({"name": "plant-db", "URL": "http://db:8086/", "target": "InfluxDB",
                   "bucket": " my bucket ", "organization": "a&b", "token": "t0k=n"})");
  EXPECT_EQ(client().url(), "http://db:8086/");
  EXPECT_EQ(client().target(), Target::InfluxDB);
  EXPECT_EQ(client().bucket(), " my bucket ");
  EXPECT_EQ(client().organization(), "a&b");
  EXPECT_EQ(client().token(), "t0k=n");
}

TEST_F(ClientConfig, UrlsThatCanWorkAreStoredAsWritten) {
  // These pass every URL check the error rows make, and each is kept as written. A wrong scheme,
  // white space or a control character, a missing host, or a port past 65535 would fail at load.
  for (std::string url : {"HTTPS://DB.example:8086/influx/", "http://[::1]:8086", "http://user:secret@db",
                          "http://db:8086/?x=1", "http://dépôt.example"}) {
    fixture.load(R"({"URL": ")" + url + R"(", "target": "Telegraf"})");
    EXPECT_EQ(client().url(), url);
  }
}

// Compression defaults to zlib, only the exact strings zlib and fast are accepted, and when the
// member repeats the last one wins.
TEST_F(ClientConfig, CompressionIsZlibUnlessFastIsChosen) {
  using brimlet::plugins::influxDbClient::Compression;
  struct {
    const char* members;
    Compression compression;
  } const rows[] = {{"", Compression::zlib},
                    {R"(, "compression": "zlib")", Compression::zlib},
                    {R"(, "compression": "fast")", Compression::fast},
                    {R"(, "compression": "fast", "compression": "zlib")", Compression::zlib}};
  for (const auto& row : rows) {
    fixture.load(std::string(R"({"URL": "http://agent", "target": "Telegraf")") + row.members + "}");
    EXPECT_EQ(client().compression(), row.compression) << row.members;
  }
}

TEST_F(ClientConfig, SecondUrlMemberWins) {
  // The second URL replaces the first, which was valid and so raised nothing.
  fixture.load(R"({"URL": "http://first", "target": "Telegraf", "URL": "http://second"})");
  EXPECT_EQ(client().url(), "http://second");
  EXPECT_EQ(client().target(), Target::Telegraf);
}

TEST_F(ClientConfig, TelegrafAcceptsEmptyInfluxDbSettings) {
  // Telegraf refuses only a non-empty bucket, organization or token, so empty ones load.
  fixture.load(R"({"URL": "http://agent", "target": "Telegraf", "bucket": "", "organization": "", "token": ""})");
  EXPECT_EQ(client().target(), Target::Telegraf);
}

// Without a fallback, unknown names give the host's unknown-parameter error, with a hint for a
// near miss of a known key, as the error rows show.
TEST_F(ClientConfig, HandsUnknownKeysToTheFallbackInDocumentOrder) {
  std::vector<std::string> handed;
  auto recording = [&](const decoder::Name& name, const decoder::Value&) { handed.emplace_back(name); };
  // Only names the client does not know reach the fallback, in document order: the wrong-case url
  // and Target and the host's tasks, but not URL or target.
  fixture.load(R"({"url": "x", "URL": "http://db", "Target": 1, "target": "Telegraf", "tasks": {}})", recording);
  EXPECT_EQ(handed, (std::vector<std::string>{"url", "Target", "tasks"}));
}

TEST_F(ClientConfig, LowerCaseUrlAcceptedByTheFallbackLeavesTheUrlMissing) {
  auto acceptAll = [](const decoder::Name&, const decoder::Value&) {};
  try {
    // The fallback accepting url does not give the client a URL, so the missing URL is still
    // raised; it is caught here as std::runtime_error.
    fixture.load(R"({"url": "http://db", "target": "Telegraf"})", acceptAll);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "missing URL for InfluxDB client");
  }
}

TEST_F(ClientConfig, FallbackErrorsPassThroughUnchanged) {
  struct HostError : std::exception {};
  auto refuse = [](const decoder::Name&, const decoder::Value&) { throw HostError(); };
  // An exception thrown by the fallback leaves load with its own type, not turned into a decoder
  // exception.
  EXPECT_THROW(fixture.load(R"({"URL": "http://u", "other": 1})", refuse), HostError);
}

}  // namespace
