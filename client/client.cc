#include "client/client.h"

#include <stdexcept>
#include <string>

#include "client/endpoint_check.h"
#include "plugin/config_reading.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

namespace {

using utils::json::decoder::Location;

constexpr auto clientUuid = utils::core::Uuid::fromString("30983b7e-5691-4947-a0ef-d74e33c256ae");

// A bucket, organization or token is spliced into the request line or a
// header: a control byte there (a line feed left over from a file, say)
// would split or cut it.
std::string checkedSetting(const utils::json::decoder::Value& value, const char* setting) {
  std::string text = copyString(value);
  if (holdsControlByte(text))
    failAt(value.location(), std::string(setting) + " for InfluxDB client holds a control character");
  return text;
}

}  // namespace

Client::Class::~Class() = default;
std::string_view Client::Class::name() const { return "Client"; }
utils::core::Uuid Client::Class::uuid() const { return clientUuid; }

Client::Client() = default;
Client::~Client() = default;

std::shared_ptr<process::Microservice> Client::createSubservice(const process::MicroserviceClass& microserviceClass,
                                                                plugin::SharedFactory<process::Microservice>& factory) {
  if (&microserviceClass != &WriteRequest::Class::instance)
    throw std::runtime_error("InfluxDb Client does not support sub microservices of type \"" +
                             std::string(microserviceClass.name()) + "\"");
  return factory.makeShared<WriteRequest>(*this);
}

void Client::loadConfig(const process::LoadContext&, const utils::json::decoder::Object& object, config::Resolver&,
                        const FallbackConfigHandler& fallback) {
  Location bucketLocation;
  Location organizationLocation;
  Location tokenLocation;

  for (auto it = object.begin(); it != object.end(); object.step(it)) {
    auto [name, value] = *it;
    std::string_view key = name;
    if (key == "URL") {
      settings.url = copyString(value);
      if (settings.url.empty()) failAt(value.location(), "empty URL for InfluxDB client");
      if (auto problem = checkEndpointUrl(settings.url)) failAt(value.location(), *problem);
    } else if (key == "target") {
      std::string target = copyString(value);
      if (target.empty()) failAt(value.location(), "empty target for InfluxDB client");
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
    } else {
      fallback(name, value);
    }
  }

  if (settings.url.empty()) failAt(object.location(), "missing URL for InfluxDB client");
  if (settings.target == Target::InfluxDB) {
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
  } else if (settings.target == Target::Telegraf) {
    if (!settings.bucket.empty())
      failAt(bucketLocation, "target \"Telegraf\" does not require bucket for a InfluxDB client");
    if (!settings.organization.empty())
      failAt(organizationLocation, "target \"Telegraf\" does nor require organization for a InfluxDB client");
    if (!settings.token.empty())
      failAt(tokenLocation, "target \"Telegraf\" does nor require token for a InfluxDB client");
  } else {
    failAt(object.location(), "missing target type for InfluxDB client");
  }
}

}  // namespace brimlet::plugins::influxDbClient
