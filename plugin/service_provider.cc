/*
 * Identifies the InfluxDB provider by a fixed name and UUID, and registers the Client and
 * WriteRequest classes. Each environment it creates starts libcurl's global state when built and
 * releases it when destroyed. Within an environment, only Client microservices are made, through
 * the factory the host passes in.
 */
#include "plugin/service_provider.h"

#include <curl/curl.h>

#include <stdexcept>
#include <string>

#include "client/client.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

namespace {
// Parsed at compile time, so uuid() returns the same constant on every call.
constexpr auto providerUuid = utils::core::Uuid::fromString("f1c0d32d-8a89-4a3c-aef3-7218f54be665");
}

ServiceProvider::~ServiceProvider() = default;

std::string_view ServiceProvider::name() const { return "InfluxDB"; }

utils::core::Uuid ServiceProvider::uuid() const { return providerUuid; }

void ServiceProvider::registerObjects(plugin::Registry& registry) {
  // add returns the registry, so the two registrations chain.
  registry.add(Client::Class::instance).add(WriteRequest::Class::instance);
}

std::unique_ptr<process::ServiceProvider::Environment> ServiceProvider::createEnvironment() {
  return std::make_unique<Environment>();
}

// A failure of the global initialisation is not reported here; it shows as
// soon as a transfer is attempted.
ServiceProvider::Environment::Environment() { curl_global_init(CURL_GLOBAL_ALL); }

// This matches the curl_global_init in the constructor and runs once per environment.
ServiceProvider::Environment::~Environment() { curl_global_cleanup(); }

std::shared_ptr<process::Microservice> ServiceProvider::Environment::createMicroservice(
    const process::MicroserviceClass& microserviceClass, plugin::SharedFactory<process::Microservice>& factory) {
  // Classes are compared by address, so only the single static Client::Class instance is accepted;
  // a different class object with the same name is refused.
  if (&microserviceClass != &Client::Class::instance)
    throw std::runtime_error("InfluxDB does not support microservices of type \"" +
                             std::string(microserviceClass.name()) + "\"");
  // The host's factory constructs the Client and owns how it is shared.
  return factory.makeShared<Client>();
}

}  // namespace brimlet::plugins::influxDbClient
