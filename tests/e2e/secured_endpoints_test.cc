// End to end over secured paths: TLS with a private CA and client
// certificates, basic authentication on the Telegraf path, and a forward
// proxy, each through nginx to the real database server. What lands is read
// back; what fails is checked as the runner prints it; and no output of a run
// or of a check may show a token, a password or key material.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_runner.h"
#include "json_text.h"
#include "model_text.h"
#include "shared_database.h"

namespace {

using e2e::influx;
using e2e::influxClient;
using e2e::modelText;
using e2e::points;
using e2e::request;
using e2e::runTime;
using testing_support::runHost;
using testing_support::writeModel;

std::string json(const std::string& text) { return testing_support::jsonString(text); }

// One more member of a client, after those before it.
std::string member(const std::string& key, const std::string& value) { return ", " + json(key) + ": " + json(value); }

std::string telegrafClient(const std::string& url) { return R"("URL": )" + json(url) + R"(, "target": "Telegraf")"; }

// A path as a model file in the test folder names it relative to itself.
std::string fromModels(const std::string& path) { return std::filesystem::relative(path, TEST_MODEL_DIR).string(); }

// A model whose client has `client` as members and one write request "w"
// that writes a counter (1, 2, ...) as the field "v" of `measurement`.
std::string counterModel(const std::string& client, const std::string& measurement) {
  return modelText(R"({"e": {"v": {"type": "int64", "counter": {"start": 1}}}})", client,
                   request("w", R"([{"measurements": {)" + json(measurement) + R"(: "e"}, "fields": {"v": "v"}}])"));
}

// A port on 127.0.0.1 that refuses connections for as long as this object
// lives: bound, so nothing else can take it, but not listening.
class RefusingPort {
 public:
  RefusingPort() : descriptor_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (descriptor_ < 0 || bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (descriptor_ >= 0) close(descriptor_);
      throw std::runtime_error("cannot bind a test socket");
    }
    port_ = ntohs(address.sin_port);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort() { close(descriptor_); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  int descriptor_;
  int port_ = 0;
};

// The proxy variables the runner inherits from this process, for one run:
// every one that libcurl reads is cleared, so a machine's own settings cannot
// steer the posts, and http_proxy is set when `httpProxy` is not empty. The
// previous values come back when this object goes.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& httpProxy) {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
    if (!httpProxy.empty()) setenv("http_proxy", httpProxy.c_str(), 1);
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
  ~ProxyEnvironment() {
    unsetenv("http_proxy");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// What no output may show: the token, every password the tests use, and
// every line of every private key file.
std::vector<std::string> secrets() {
  std::vector<std::string> texts = {"lab-token", "s3cret", "wrong-secret", "proxy-secret", "PRIVATE KEY"};
  for (const auto& file : influx->keyFiles()) {
    std::ifstream key(file);
    std::size_t lines = 0;
    for (std::string line; std::getline(key, line);) {
      if (line.starts_with("-----") || line.size() < 16) continue;
      texts.push_back(line);
      ++lines;
    }
    if (lines == 0) ADD_FAILURE() << "no key material in " << file;
  }
  return texts;
}

void expectNoSecret(const std::string& output) {
  static const std::vector<std::string> forbidden = secrets();
  for (std::size_t i = 0; i < forbidden.size(); ++i)
    EXPECT_EQ(output.find(forbidden[i]), std::string::npos)
        << "the output shows secret " << i << " (" << forbidden[i].substr(0, 6) << "...):\n"
        << output;
}

// `check`, then `run --runs 2`, of the model at `path` in the environment
// `httpProxy` (see ProxyEnvironment); both outputs are searched for secrets.
testing_support::Outcome checkAndRun(const std::string& path, const std::string& httpProxy) {
  ProxyEnvironment environment(httpProxy);
  auto checked = runHost("check '" + path + "'");
  EXPECT_EQ(checked.status, 0) << checked.output;
  expectNoSecret(checked.output);
  auto outcome = runHost("run '" + path + "' " + runTime + " --runs 2");
  expectNoSecret(outcome.output);
  return outcome;
}

struct Delivery {
  const char* name;              // also the measurement
  std::string client;            // the client's members
  std::string database;          // where the lines land
  std::string httpProxy = "";    // the runner's http_proxy, or "" for none
  std::string proxiedLine = "";  // a line the proxy must log once per post, or ""
};

TEST(SecuredEndpoints, PostsThatMeetTheEndpointsTermsLand) {
  RefusingPort deadProxy;
  auto bucket = [](const char* name) { return "secured_" + std::string(name); };
  auto influxAt = [&](const std::string& url, const char* name) { return influxClient(url, bucket(name)); };
  auto proxied = [&](const char* name) {
    return "POST " + influx->url() + "/api/v2/write?bucket=" + bucket(name) + "&org=lab HTTP/1.1 204";
  };
  const std::string telegraf = influx->telegrafAuthUrl();
  std::vector<Delivery> cases = {
      {"CaFileTrustsThePrivateCa",
       influxAt(influx->caSignedUrl(), "CaFileTrustsThePrivateCa") + member("caFile", influx->caFile()),
       bucket("CaFileTrustsThePrivateCa")},
      {"CaFileWithTheHostName",
       influxAt(influx->caSignedUrl("localhost"), "CaFileWithTheHostName") + member("caFile", influx->caFile()),
       bucket("CaFileWithTheHostName")},
      {"CaFileRelativeToTheModel",
       influxAt(influx->caSignedUrl(), "CaFileRelativeToTheModel") + member("caFile", fromModels(influx->caFile())),
       bucket("CaFileRelativeToTheModel")},
      {"ClientCertificate",
       influxAt(influx->clientCertificateUrl(), "ClientCertificate") + member("caFile", influx->caFile()) +
           member("certFile", influx->clientCertFile()) + member("keyFile", influx->clientKeyFile()),
       bucket("ClientCertificate")},
      {"ClientCertificateRelativeToTheModel",
       influxAt(influx->clientCertificateUrl(), "ClientCertificateRelativeToTheModel") +
           member("caFile", fromModels(influx->caFile())) + member("certFile", fromModels(influx->clientCertFile())) +
           member("keyFile", fromModels(influx->clientKeyFile())),
       bucket("ClientCertificateRelativeToTheModel")},
      {"TelegrafWithCredentials",
       telegrafClient(telegraf) + member("username", "plant") + member("password", "s3cret pass"), "telegraf"},
      {"TelegrafWithCredentialsInTheUrl", telegrafClient("http://plant:s3cret%20pass@" + telegraf.substr(7)),
       "telegraf"},
      {"ProxyCarriesThePosts", influxAt(influx->url(), "ProxyCarriesThePosts") + member("proxy", influx->proxyUrl()),
       bucket("ProxyCarriesThePosts"), "", proxied("ProxyCarriesThePosts")},
      {"ProxyKeyWinsOverTheEnvironment",
       influxAt(influx->url(), "ProxyKeyWinsOverTheEnvironment") + member("proxy", influx->proxyUrl()),
       bucket("ProxyKeyWinsOverTheEnvironment"), deadProxy.url(), proxied("ProxyKeyWinsOverTheEnvironment")},
      {"EmptyProxyIgnoresTheEnvironment",
       influxAt(influx->url(), "EmptyProxyIgnoresTheEnvironment") + member("proxy", ""),
       bucket("EmptyProxyIgnoresTheEnvironment"), deadProxy.url()}};

  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    influx->createDatabase(row.database);
    std::string path = writeModel(std::string(row.name) + ".json", counterModel(row.client, row.name));
    auto outcome = checkAndRun(path, row.httpProxy);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("summary: db/w send: 2 runs, 0 failed, 0 skipped"), std::string::npos)
        << outcome.output;

    std::vector<std::string> landed;
    for (const auto& point : points(row.database, "SELECT \"v\" FROM " + json(row.name)))
      landed.push_back(point.at("time") + "=" + point.at("v"));
    EXPECT_EQ(landed, (std::vector<std::string>{"1700000000123456700=1", "1700000001123456700=2"}));

    if (!row.proxiedLine.empty()) {
      std::string log = influx->proxyLog();
      std::size_t posts = 0;
      for (auto at = log.find(row.proxiedLine + "\n"); at != std::string::npos;
           at = log.find(row.proxiedLine + "\n", at + 1))
        ++posts;
      EXPECT_EQ(posts, 2u) << log;
    }
  }
}

struct Refusal {
  const char* name;
  std::string client;          // the client's members
  std::string message;         // the failed run's line after "db/w send: "
  std::string httpProxy = "";  // the runner's http_proxy, or "" for none
};

// The line of the first failed run, after "db/w send: ", with the times that
// libcurl puts into a failed connection's detail ("after 0 ms") as "after N
// ms".
std::string failedRun(const std::string& output) {
  const std::string start = runTime.substr(7) + " db/w send: ";
  auto at = output.find(start);
  if (at == std::string::npos) return "(no failed run)";
  at += start.size();
  std::string line = output.substr(at, output.find('\n', at) - at);
  return std::regex_replace(line, std::regex(" after [0-9]+ ms: "), " after N ms: ");
}

TEST(SecuredEndpoints, PostsThatFailTheEndpointsTermsFailTheirRuns) {
  RefusingPort deadProxy;
  const std::string caSigned = influx->caSignedUrl();
  const std::string clientCertificate = influx->clientCertificateUrl();
  const std::string telegraf = influx->telegrafAuthUrl();
  const std::string untrusted = ": SSL peer certificate or SSH remote key was not OK (SSL certificate problem: ";
  const std::string nginx400 = " returned HTTP response code 400: <html>...";
  const std::string nginx401 = " returned HTTP response code 401: <html>...";
  const std::string refused = ": Couldn't connect to server (Failed to connect to 127.0.0.1 port " +
                              std::to_string(deadProxy.port()) + " after N ms: Couldn't connect to server)";
  std::vector<Refusal> cases = {
      {"NoCaFile", influxClient(caSigned, "plant"),
       "could not send InfluxDB write request to " + caSigned + untrusted + "unable to get local issuer certificate)"},
      {"CaFileOfAnotherCa", influxClient(caSigned, "plant") + member("caFile", influx->otherCaFile()),
       "could not send InfluxDB write request to " + caSigned + untrusted + "unable to get local issuer certificate)"},
      {"SelfSignedCertificateDespiteCaFile",
       influxClient(influx->secureUrl(), "plant") + member("caFile", influx->caFile()),
       "could not send InfluxDB write request to " + influx->secureUrl() + untrusted + "self-signed certificate)"},
      {"HostNameNotInTheCertificate",
       influxClient(influx->wrongNameUrl(), "plant") + member("caFile", influx->caFile()),
       "could not send InfluxDB write request to " + influx->wrongNameUrl() +
           ": SSL peer certificate or SSH remote key was not OK (SSL: no alternative certificate subject name matches "
           "target host name '127.0.0.1')"},
      {"NoClientCertificate", influxClient(clientCertificate, "plant") + member("caFile", influx->caFile()),
       "InfluxDB server " + clientCertificate + nginx400},
      {"ClientCertificateOfAnotherCa",
       influxClient(clientCertificate, "plant") + member("caFile", influx->caFile()) +
           member("certFile", influx->otherClientCertFile()) + member("keyFile", influx->otherClientKeyFile()),
       "InfluxDB server " + clientCertificate + nginx400},
      {"TelegrafWithoutCredentials", telegrafClient(telegraf), "InfluxDB server " + telegraf + nginx401},
      {"TelegrafWithAWrongPassword",
       telegrafClient(telegraf) + member("username", "plant") + member("password", "wrong-secret"),
       "InfluxDB server " + telegraf + nginx401},
      {"TelegrafWithAnUnknownUser",
       telegrafClient(telegraf) + member("username", "intruder") + member("password", "s3cret pass"),
       "InfluxDB server " + telegraf + nginx401},
      {"TelegrafWithAWrongPasswordInTheUrl", telegrafClient("http://plant:wrong-secret@" + telegraf.substr(7)),
       "InfluxDB server http://plant:***@" + telegraf.substr(7) + nginx401},
      {"ProxyThatRefuses",
       influxClient(influx->url(), "plant") +
           member("proxy", "http://courier:proxy-secret@127.0.0.1:" + std::to_string(deadProxy.port())),
       "could not send InfluxDB write request to " + influx->url() + refused},
      // Without the key libcurl takes the environment's proxy: the variable
      // does reach the runner, so the rows above that set it prove something.
      {"EnvironmentProxyWithoutTheKey", influxClient(influx->url(), "plant"),
       "could not send InfluxDB write request to " + influx->url() + refused, deadProxy.url()}};

  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::string path = writeModel(std::string(row.name) + ".json", counterModel(row.client, row.name));
    auto outcome = checkAndRun(path, row.httpProxy);
    EXPECT_EQ(outcome.status, 3) << outcome.output;
    EXPECT_EQ(failedRun(outcome.output), row.message) << outcome.output;
    EXPECT_NE(outcome.output.find("summary: db/w send: 2 runs, 2 failed, 0 skipped"), std::string::npos)
        << outcome.output;
  }
}

struct LoadRefusal {
  const char* name;
  std::string client;   // the client's members
  std::string key;      // the member whose value is refused
  std::string message;  // as `check` reports it, after the place
};

// "LINE:COLUMN" of the value of the first member `key` in the one-line
// `model`.
std::string placeOfValue(const std::string& model, const std::string& key) {
  std::string name = json(key) + ": ";
  return "1:" + std::to_string(model.find(name) + name.size() + 1);
}

// A setting refused while the model loads is shown with its source line;
// the line holds the client's secrets too, and the files named may hold keys.
TEST(SecuredEndpoints, SettingsRefusedAtLoadShowNoSecret) {
  const std::string url = influx->caSignedUrl();
  const std::string withCa = influxClient(url, "plant") + member("caFile", influx->caFile());
  std::vector<LoadRefusal> cases = {
      {"KeyAsCaFile", influxClient(url, "plant") + member("caFile", influx->clientKeyFile()), "caFile",
       "caFile for InfluxDB client holds no PEM certificate"},
      {"KeyAsCertFile",
       withCa + member("certFile", influx->clientKeyFile()) + member("keyFile", influx->clientKeyFile()), "certFile",
       "certFile for InfluxDB client holds no PEM certificate"},
      {"CertificateAsKeyFile",
       withCa + member("certFile", influx->clientCertFile()) + member("keyFile", influx->clientCertFile()), "keyFile",
       "keyFile for InfluxDB client holds no unencrypted PEM private key"},
      {"KeyOfAnotherCertificate",
       withCa + member("certFile", influx->clientCertFile()) + member("keyFile", influx->mismatchedKeyFile()),
       "keyFile", "keyFile for InfluxDB client does not belong to its certFile"},
      {"TokenWithALineFeed", influxClient(url, "plant", "lab-token\\n"), "token",
       "token for InfluxDB client holds a control character"},
      {"PasswordWithALineFeed",
       telegrafClient(influx->telegrafAuthUrl()) + member("username", "plant") + member("password", "s3cret pass\n"),
       "password", "password for InfluxDB client holds a control character"},
      {"UrlWithAPasswordBesideTheError",
       telegrafClient("http://plant:s3cret%20pass@" + influx->telegrafAuthUrl().substr(7)) + member("bucket", "plant"),
       "bucket", "target \"Telegraf\" does not require bucket for a InfluxDB client"}};

  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::string model = counterModel(row.client, row.name);
    std::string path = writeModel(std::string(row.name) + ".json", model);
    auto outcome = runHost("check '" + path + "'");
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_EQ(outcome.output.substr(0, outcome.output.find('\n')),
              path + ":" + placeOfValue(model, row.key) + ": " + row.message)
        << outcome.output;
    expectNoSecret(outcome.output);
  }
}

}  // namespace
