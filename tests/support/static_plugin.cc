/*
 * Loads model files with the plug-in's statically linked provider. staticInfluxProvider builds the
 * provider and its registered classes on the first call and returns the same object after that;
 * every StaticModel adds it to the built-in providers of the options it parses with. request and
 * client look up a service by name and cast its microservice to the requested type.
 */
#include "static_plugin.h"

#include <stdexcept>

#include "plugin/service_provider.h"

namespace testing_support {

const brimlet::plugin::RegisteredProvider& staticInfluxProvider() {
  static brimlet::plugins::influxDbClient::ServiceProvider provider;
  // Function-local statics, so the registry lambda runs once and later calls share the same
  // provider and classes.
  static brimlet::plugin::RegisteredProvider registered = [] {
    brimlet::plugin::Registry classes;
    provider.registerObjects(classes);
    return brimlet::plugin::RegisteredProvider{&provider, classes.classes()};
  }();
  return registered;
}

// Delegates with only loadPlugins set; every other option keeps its default.
StaticModel::StaticModel(const std::string& text, const std::string& fileName, bool loadPlugins)
    : StaticModel(text, {.loadPlugins = loadPlugins}, fileName) {}

StaticModel::StaticModel(const std::string& text, brimlet::process::ModelOptions options, const std::string& fileName) {
  options.builtInProviders.push_back(staticInfluxProvider());
  model = brimlet::process::Model::parse(fileName, text, options);
}

brimlet::plugins::influxDbClient::WriteRequest& StaticModel::request(std::string_view serviceName) const {
  auto* service = model->service(serviceName);
  if (service == nullptr) throw std::logic_error("no service " + std::string(serviceName));
  // The cast is unchecked: the caller must name a service whose microservice is a WriteRequest, as
  // client below needs a Client.
  return static_cast<brimlet::plugins::influxDbClient::WriteRequest&>(*service->microservice);
}

brimlet::plugins::influxDbClient::Client& StaticModel::client(std::string_view serviceName) const {
  auto* service = model->service(serviceName);
  if (service == nullptr) throw std::logic_error("no service " + std::string(serviceName));
  return static_cast<brimlet::plugins::influxDbClient::Client&>(*service->microservice);
}

}  // namespace testing_support
