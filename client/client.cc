/*
 * Loads and checks a client's settings; the class identity and the creation of write requests are
 * the other parts. loadConfig walks the object once and writes each known key into `settings`,
 * checking each value on its own; unknown keys go to the fallback. After the loop it checks what
 * depends on more than one key: the URL must be present, certFile and keyFile come as a pair, and
 * so do username and password. The target then decides which of bucket, organization, token,
 * username and password it requires or refuses. Each error is thrown through failAt at the
 * location it concerns.
 */
#include "client/client.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "brimlet/process/notice.h"
#include "client/connection_options.h"
#include "client/endpoint_check.h"
#include "configuration/config_reading.h"
#include "configuration/unknown_key.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

namespace {

using utils::json::decoder::Location;

// Parsed once at compile time and returned by every Class::uuid call.
constexpr auto clientUuid = utils::core::Uuid::fromString("30983b7e-5691-4947-a0ef-d74e33c256ae");

// A bucket, organization or token is spliced into the request line or a
// header: a control byte there (a line feed left over from a file, say)
// would split or cut it.
std::string checkedSetting(const utils::json::decoder::Value& value, const char* setting) {
  // Leading and trailing text is kept as given; only control bytes are refused, and the check runs
  // before the value is stored.
  std::string text = copyString(value);
  if (holdsControlByte(text))
    failAt(value.location(), std::string(setting) + " for InfluxDB client holds a control character");
  return text;
}

// A URL copied with its write path (from a server's documentation) would
// have the path twice: a 404 at every post, found only by --connect. Said
// where the URL stands; the model may mean it (a proxy with such a prefix).
void warnOfAWritePath(const std::string& url, const Location& at) {
  std::string_view path(url);
  path = path.substr(0, path.find_first_of("?#"));
  while (path.ends_with('/')) path.remove_suffix(1);
  // The longest suffix is tried first, so that example names "/api/v2/write" rather than "/write";
  // the return keeps it to one notice.
  for (std::string_view suffix : {"/api/v2/write", "/write", "/telegraf"}) {
    if (!path.ends_with(suffix)) continue;
    process::notice("warning: " + at.toString() + ": URL for InfluxDB client already ends in \"" + std::string(suffix) +
                    "\": the client adds the write path itself");
    return;
  }
}

}  // namespace

Client::Class::~Class() = default;
std::string_view Client::Class::name() const { return "Client"; }
utils::core::Uuid Client::Class::uuid() const { return clientUuid; }

Client::Client() = default;
Client::~Client() = default;

std::shared_ptr<process::Microservice> Client::createSubservice(const process::MicroserviceClass& microserviceClass,
                                                                plugin::SharedFactory<process::Microservice>& factory) {
  // Classes are compared by address against the single instance, not by name.
  if (&microserviceClass != &WriteRequest::Class::instance)
    throw std::runtime_error("InfluxDb Client does not support sub microservices of type \"" +
                             std::string(microserviceClass.name()) + "\"");
  // The new request is built from this client's settings.
  return factory.makeShared<WriteRequest>(settings);
}

void Client::loadConfig(const process::LoadContext&, const utils::json::decoder::Object& object, config::Resolver&,
                        const FallbackConfigHandler& fallback) {
  // A location stays unset unless its key was read. After the loop it serves both as proof that
  // the key appeared and as the place to report it.
  Location urlLocation;
  Location bucketLocation;
  Location organizationLocation;
  Location tokenLocation;
  Location certLocation;
  Location keyLocation;
  Location usernameLocation;
  Location passwordLocation;

  // A repeated key is read again, and its later value replaces the earlier one.
  for (auto it = object.begin(); it != object.end(); object.step(it)) {
    auto [name, value] = *it;
    std::string_view key = name;
    if (key == "URL") {
      settings.url = copyString(value);
      if (settings.url.empty()) failAt(value.location(), "empty URL for InfluxDB client");
      if (auto problem = checkEndpointUrl(settings.url)) failAt(value.location(), *problem);
      // Kept beside the real URL so that messages can show the endpoint without its password.
      settings.shownUrl = withPasswordMasked(settings.url);
      urlLocation = value.location();
    } else if (key == "target") {
      std::string target = copyString(value);
      if (target.empty()) failAt(value.location(), "empty target for InfluxDB client");
      // Matched exactly and case-sensitively: "telegraf" is refused.
      if (target == "InfluxDB") {
        settings.target = Target::InfluxDB;
      } else if (target == "Telegraf") {
        settings.target = Target::Telegraf;
      } else {
        failAt(value.location(), "unknown target type \"" + target + "\" for InfluxDB client");
      }
    } else if (key == "bucket") {
      settings.bucket = checkedSetting(value, "bucket");
      bucketLocation = value.location();
    } else if (key == "organization") {
      settings.organization = checkedSetting(value, "organization");
      organizationLocation = value.location();
    } else if (key == "token") {
      settings.token = checkedSetting(value, "token");
      tokenLocation = value.location();
    } else if (key == "compression") {
      std::string compression = copyString(value);
      if (compression == "zlib") {
        settings.compression = Compression::zlib;
      } else if (compression == "fast") {
        settings.compression = Compression::fast;
      } else {
        failAt(value.location(),
               "unknown compression \"" + compression + "\" for InfluxDB client: expected \"zlib\" or \"fast\"");
      }
    } else if (key == "caFile") {
      // Each PEM file is checked for the kind of content its key expects: several certificates,
      // one certificate, or a private key.
      settings.transfer.caFile = loadPemFile(value, "caFile", PemContent::certificates);
    } else if (key == "certFile") {
      settings.transfer.certFile = loadPemFile(value, "certFile", PemContent::certificate);
      certLocation = value.location();
    } else if (key == "keyFile") {
      settings.transfer.keyFile = loadPemFile(value, "keyFile", PemContent::privateKey);
      keyLocation = value.location();
    } else if (key == "proxy") {
      std::string proxy = copyString(value);
      // A space is refused as well as control bytes, which catches a proxy pasted with trailing
      // words.
      if (holdsControlByte(proxy) || proxy.find(' ') != std::string::npos)
        failAt(value.location(), "proxy for InfluxDB client holds white space or a control character");
      settings.transfer.proxy = std::move(proxy);
    } else if (key == "headers") {
      settings.headers = loadHeaders(value.asObject());
    } else if (key == "timeout") {
      // Slow links and satellite hops need more than the default 5 s, a LAN
      // wants less.
      std::string text(value.parseNumberString());
      // The negated range test also refuses NaN. 2.5 gives 2500 ms; 0.1234 gives lround(123.4) =
      // 123 ms.
      const double seconds = std::strtod(text.c_str(), nullptr);
      if (!(seconds >= 0.1 && seconds <= 600))
        failAt(value.location(), "timeout for InfluxDB client must be from 0.1 to 600 seconds");
      settings.transfer.timeoutMilliseconds = std::lround(seconds * 1000);
    } else if (key == "username") {
      std::string username = checkedSetting(value, "username");
      // Basic authentication joins the two with a colon.
      if (username.find(':') != std::string::npos)
        failAt(value.location(), "username for InfluxDB client can not hold a colon");
      settings.transfer.username = std::move(username);
      usernameLocation = value.location();
    } else if (key == "password") {
      settings.transfer.password = checkedSetting(value, "password");
      passwordLocation = value.location();
    } else {
      // The list gives every key treated as known, including the host's own keys such as "class"
      // and "subservices", and is passed with the key to the fallback.
      passToFallback(
          fallback, name, value,
          {"URL", "target", "bucket", "organization", "token", "compression", "caFile", "certFile", "keyFile", "proxy",
           "headers", "timeout", "username", "password", "provider", "class", "name", "tasks", "subservices"});
    }
  }

  // Checked only after the loop, since the URL key may be absent altogether.
  if (settings.url.empty()) failAt(object.location(), "missing URL for InfluxDB client");
  warnOfAWritePath(settings.url, urlLocation);
  // Fails when the first key was given and the second was not. Each pair is checked in both
  // orders, so either half missing is reported where the other half stands.
  auto together = [](const Location& one, const Location& other, const char* message) {
    if (one && !other) failAt(one, message);
  };
  together(certLocation, keyLocation, "certFile for InfluxDB client needs a keyFile");
  together(keyLocation, certLocation, "keyFile for InfluxDB client needs a certFile");
  // This check runs only when both files were given; a lone file has already failed above.
  if (certLocation && keyLocation)
    checkKeyMatchesCertificate(settings.transfer.certFile, settings.transfer.keyFile, keyLocation);
  together(usernameLocation, passwordLocation, "username for InfluxDB client needs a password");
  together(passwordLocation, usernameLocation, "password for InfluxDB client needs a username");
  if (settings.target == Target::InfluxDB) {
    // failAt throws, so a setting given but empty is reported where it stands and never reaches
    // the second call, which reports a missing one at the object.
    auto require = [&](const std::string& setting, const Location& location, const char* empty, const char* missing) {
      if (!setting.empty()) return;
      if (location) failAt(location, empty);
      failAt(object.location(), missing);
    };
    require(settings.bucket, bucketLocation, "empty bucket type for InfluxDB client",
            "missing bucket type for InfluxDB client");
    require(settings.organization, organizationLocation, "empty organization for InfluxDB client",
            "missing organization for InfluxDB client");
    require(settings.token, tokenLocation, "empty token for InfluxDB client", "missing token for InfluxDB client");
    // The token authenticates: a second way would only be ignored.
    if (usernameLocation)
      failAt(usernameLocation,
             "target \"InfluxDB\" does not take username for a InfluxDB client: the token authenticates");
    if (passwordLocation)
      failAt(passwordLocation,
             "target \"InfluxDB\" does not take password for a InfluxDB client: the token authenticates");
  } else if (settings.target == Target::Telegraf) {
    // Only a non-empty value is refused here; an empty bucket, organization or token passes for
    // Telegraf.
    if (!settings.bucket.empty())
      failAt(bucketLocation, "target \"Telegraf\" does not require bucket for a InfluxDB client");
    if (!settings.organization.empty())
      failAt(organizationLocation, "target \"Telegraf\" does nor require organization for a InfluxDB client");
    if (!settings.token.empty())
      failAt(tokenLocation, "target \"Telegraf\" does nor require token for a InfluxDB client");
  } else {
    // Reached for any target that is neither InfluxDB nor Telegraf once all keys have been read.
    failAt(object.location(), "missing target type for InfluxDB client");
  }
}

}  // namespace brimlet::plugins::influxDbClient
