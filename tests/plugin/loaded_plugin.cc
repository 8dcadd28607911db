#include "loaded_plugin.h"

#include <gtest/gtest.h>

#include "brimlet/config/unknown_parameter.h"

namespace testing_support {

InfluxPlugin& influxPlugin() {
  static InfluxPlugin* plugin = [] {
    auto* loaded = new InfluxPlugin;
    loaded->library = brimlet::plugin::loadPlugin(PLUGIN_PATH);
    loaded->provider = loaded->library->findProvider("InfluxDB");
    if (loaded->provider != nullptr) {
      loaded->clientClass = brimlet::plugin::LoadedPlugin::findClass(*loaded->provider, "Client");
      loaded->writeRequestClass = brimlet::plugin::LoadedPlugin::findClass(*loaded->provider, "WriteRequest");
    }
    return loaded;
  }();
  return *plugin;
}

void hostFallback(const brimlet::utils::json::decoder::Name& name, const brimlet::utils::json::decoder::Value&) {
  std::string_view key = name;
  if (key == "class" || key == "name" || key == "provider" || key == "subservices" || key == "tasks") return;
  brimlet::config::throwUnknownParameterError(name);
}

ClientFixture::ClientFixture() {
  auto& plugin = influxPlugin();
  environment = plugin.provider->provider->createEnvironment();
  brimlet::plugin::SharedFactory<brimlet::process::Microservice> factory;
  client = environment->createMicroservice(*plugin.clientClass, factory);
}

ClientFixture::~ClientFixture() {
  client.reset();
  environment.reset();
}

void ClientFixture::load(const std::string& json, const brimlet::process::Microservice::FallbackConfigHandler& fallback,
                         const std::string& fileName) {
  document = std::make_unique<brimlet::utils::json::decoder::Document>(
      brimlet::utils::json::decoder::Document::parse(fileName, json, {.allowDuplicateNames = true}));
  brimlet::config::Resolver resolver(document.get());
  client->loadConfig({"plant-db"}, document->root().asObject(), resolver, fallback);
}

}  // namespace testing_support
