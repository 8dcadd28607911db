// A client's settings for secured endpoints, loaded through the plug-in as
// the host loads them: TLS files checked when the model loads, headers, basic
// authentication and proxy. Each row marks with '@' where its error lies;
// "{dir}" stands for a folder of PEM files made for the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/client.h"
#include "loaded_plugin.h"
#include "marked_text.h"
#include "named_rows.h"
#include "thrown.h"

namespace {

using brimlet::plugins::influxDbClient::Client;
using testing_support::PrintTo;

// PEM files for the rows: a certificate authority, a client certificate it
// signed with its key, another key, an encrypted key and a text that is no PEM.
// Every test runs in a process of its own: P-256 keys are made in a fraction
// of the time RSA keys take.
class PemFiles : public testing::Environment {
 public:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("brimlet-pem-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string dir = folder.string();
    std::string commands =
        "cd '" + dir + "' && " +
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=plant-ca "
        "-keyout ca.key -out ca.pem && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=plant -keyout client.key "
        "-out client.csr && "
        "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out client.pem && "
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out other.key && "
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 -pass pass:secret "
        "-out encrypted.key";
    ASSERT_EQ(std::system(("(" + commands + ") >/dev/null 2>&1").c_str()), 0);
    std::ofstream(folder / "plain.txt") << "not a certificate\n";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  static std::filesystem::path folder;
};
std::filesystem::path PemFiles::folder;
const auto* pemFiles = testing::AddGlobalTestEnvironment(new PemFiles);

std::string withFolder(std::string text) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, PemFiles::folder.string());
  return text;
}

struct SecurityError {
  const char* name;
  const char* json;
  const char* message;
};

class ClientSecurityErrors : public testing::TestWithParam<SecurityError> {};

TEST_P(ClientSecurityErrors, AreLocatedWithTheirExactMessage) {
  const auto& row = GetParam();
  auto marked = testing_support::unmark(withFolder(row.json));
  testing_support::ClientFixture fixture;
  auto thrown = testing_support::thrownBy([&] { fixture.load(marked.text); });
  EXPECT_EQ(thrown.message, withFolder(row.message));
  EXPECT_EQ(thrown.at, marked.at);
}

#define TELEGRAF R"("URL": "https://agent:8186", "target": "Telegraf", )"
#define INFLUX R"("URL": "https://db:8086", "target": "InfluxDB", "bucket": "b", "organization": "o", "token": "t", )"

INSTANTIATE_TEST_SUITE_P(
    Table, ClientSecurityErrors,
    testing::Values(
        SecurityError{"CaFileMissing", "{" TELEGRAF R"("caFile": @"{dir}/none.pem"})",
                      "caFile for InfluxDB client cannot be read: No such file or directory"},
        SecurityError{"CaFileEmpty", "{" TELEGRAF R"("caFile": @""})", "empty caFile for InfluxDB client"},
        SecurityError{"CaFileNotPem", "{" TELEGRAF R"("caFile": @"{dir}/plain.txt"})",
                      "caFile for InfluxDB client holds no PEM certificate"},
        SecurityError{"CaFileIsAFolder", "{" TELEGRAF R"("caFile": @"{dir}"})",
                      "caFile for InfluxDB client holds no PEM certificate"},
        SecurityError{"CertFileIsAKey",
                      "{" TELEGRAF R"("certFile": @"{dir}/client.key", "keyFile": "{dir}/client.key"})",
                      "certFile for InfluxDB client holds no PEM certificate"},
        SecurityError{"KeyFileEncrypted",
                      "{" TELEGRAF R"("certFile": "{dir}/client.pem", "keyFile": @"{dir}/encrypted.key"})",
                      "keyFile for InfluxDB client holds no unencrypted PEM private key"},
        SecurityError{"KeyOfAnotherCertificate",
                      "{" TELEGRAF R"("keyFile": @"{dir}/other.key", "certFile": "{dir}/client.pem"})",
                      "keyFile for InfluxDB client does not belong to its certFile"},
        SecurityError{"CertFileWithoutKeyFile", "{" TELEGRAF R"("certFile": @"{dir}/client.pem"})",
                      "certFile for InfluxDB client needs a keyFile"},
        SecurityError{"KeyFileWithoutCertFile", "{" TELEGRAF R"("keyFile": @"{dir}/client.key"})",
                      "keyFile for InfluxDB client needs a certFile"},
        SecurityError{"HeaderNameNotAToken", "{" TELEGRAF R"("headers": {"X-Ok": "1", @"X Plant": "2"}})",
                      "header name \"X Plant\" for InfluxDB client is not an HTTP token"},
        SecurityError{"HeaderThePluginSets", "{" TELEGRAF R"("headers": {@"content-TYPE": "text/plain"}})",
                      "header \"content-TYPE\" for InfluxDB client is set by the plug-in itself"},
        SecurityError{"AuthorizationHeader", "{" TELEGRAF R"("headers": {@"Authorization": "Basic eA=="}})",
                      "header \"Authorization\" for InfluxDB client is set by the plug-in itself"},
        SecurityError{"HeaderGivenTwice", "{" TELEGRAF R"("headers": {"X-Line": "1", @"x-line": "2"}})",
                      "header \"x-line\" for InfluxDB client is given twice"},
        SecurityError{"HeaderValueSplittingTheRequest", "{" TELEGRAF R"("headers": {"X-Line": @"1\r\nX-Admin: yes"}})",
                      "header \"X-Line\" for InfluxDB client holds CR, LF or NUL"},
        SecurityError{"HeaderValueNotAString", "{" TELEGRAF R"("headers": {"X-Line": @4}})",
                      "expected a string, found a number"},
        SecurityError{"UsernameForInfluxDb", "{" INFLUX R"("username": @"plant", "password": "p"})",
                      "target \"InfluxDB\" does not take username for a InfluxDB client: the token authenticates"},
        SecurityError{"UsernameWithoutPassword", "{" TELEGRAF R"("username": @"plant"})",
                      "username for InfluxDB client needs a password"},
        SecurityError{"PasswordWithoutUsername", "{" TELEGRAF R"("password": @"secret"})",
                      "password for InfluxDB client needs a username"},
        SecurityError{"UsernameWithAColon", "{" TELEGRAF R"("username": @"pl:ant", "password": "p"})",
                      "username for InfluxDB client can not hold a colon"},
        SecurityError{"PasswordWithALineFeed", "{" TELEGRAF R"("username": "plant", "password": @"p\n"})",
                      "password for InfluxDB client holds a control character"},
        SecurityError{"ProxyWithASpace", "{" TELEGRAF R"("proxy": @"http://proxy :3128"})",
                      "proxy for InfluxDB client holds white space or a control character"},
        SecurityError{"TimeoutTooShort", "{" TELEGRAF R"("timeout": @0.05})",
                      "timeout for InfluxDB client must be from 0.1 to 600 seconds"},
        SecurityError{"TimeoutTooLong", "{" TELEGRAF R"("timeout": @600.5})",
                      "timeout for InfluxDB client must be from 0.1 to 600 seconds"},
        SecurityError{"TimeoutAsText", "{" TELEGRAF R"("timeout": @"30"})", "expected a number, found a string"}),
    [](const auto& instance) { return instance.param.name; });

TEST(ClientSecurity, RelativeFilesAreTakenFromTheModelFilesFolder) {
  testing_support::ClientFixture fixture;
  fixture.load(R"({"URL": "https://agent:8186", "target": "Telegraf", "caFile": "ca.pem",
                   "certFile": "./client.pem", "keyFile": "client.key", "proxy": "", "headers": {"X-Plant": "north"},
                   "username": "plant", "password": "s3cret pass", "timeout": 0.25})",
               testing_support::hostFallback, (PemFiles::folder / "model.json").string());
  const auto& client = static_cast<const Client&>(*fixture.client);
  const auto& options = client.transferOptions();
  EXPECT_EQ(options.caFile, (PemFiles::folder / "ca.pem").string());
  EXPECT_EQ(options.certFile, (PemFiles::folder / "client.pem").string());
  EXPECT_EQ(options.keyFile, (PemFiles::folder / "client.key").string());
  EXPECT_EQ(options.proxy, std::optional<std::string>(""));
  EXPECT_EQ(options.username, std::optional<std::string>("plant"));
  EXPECT_EQ(options.password, std::optional<std::string>("s3cret pass"));
  EXPECT_EQ(options.timeoutMilliseconds, std::optional<long>(250));
  ASSERT_EQ(client.headers().size(), 1u);
  EXPECT_EQ(client.headers()[0], (std::pair<std::string, std::string>("X-Plant", "north")));
}

TEST(ClientSecurity, WithoutTheKeysNothingChanges) {
  testing_support::ClientFixture fixture;
  fixture.load(R"({"URL": "http://user:p4ss@agent:8186", "target": "Telegraf"})");
  const auto& client = static_cast<const Client&>(*fixture.client);
  EXPECT_EQ(client.url(), "http://user:p4ss@agent:8186");
  EXPECT_EQ(client.shownUrl(), "http://user:***@agent:8186");
  const auto& options = client.transferOptions();
  EXPECT_TRUE(options.caFile.empty() && options.certFile.empty() && options.keyFile.empty());
  EXPECT_FALSE(options.proxy || options.username || options.password);
  EXPECT_TRUE(client.headers().empty());
}

}  // namespace
