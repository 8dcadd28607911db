// The built plug-in loaded into the test process the way the host loads it,
// once for the whole test program, with the words tests need to talk to it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "brimlet/config/resolver.h"
#include "brimlet/process/microservice.h"
#include "brimlet/process/service_provider.h"
#include "brimlet/utils/json/decoder/document.h"
#include "plugin_loader.h"

namespace testing_support {

struct InfluxPlugin {
  std::unique_ptr<brimlet::plugin::LoadedPlugin> library;
  const brimlet::plugin::RegisteredProvider* provider = nullptr;
  brimlet::process::MicroserviceClass* clientClass = nullptr;
  brimlet::process::MicroserviceClass* writeRequestClass = nullptr;
};

// Loads the plug-in on first use; it stays loaded until the program ends.
InfluxPlugin& influxPlugin();

// The host's fallback handler: accepts the host's own keys and reports any
// other with the host's unknown-parameter error.
void hostFallback(const brimlet::utils::json::decoder::Name& name, const brimlet::utils::json::decoder::Value& value);

// An environment and a client created through the loaded plug-in.
struct ClientFixture {
  ClientFixture();
  ~ClientFixture();

  // Loads `json` into the client as the host would, with `fallback`, as the
  // model file `fileName` (relative paths in it are taken from its folder).
  void load(const std::string& json,
            const brimlet::process::Microservice::FallbackConfigHandler& fallback = hostFallback,
            const std::string& fileName = "client.json");

  std::unique_ptr<brimlet::process::ServiceProvider::Environment> environment;
  std::shared_ptr<brimlet::process::Microservice> client;
  std::unique_ptr<brimlet::utils::json::decoder::Document> document;
};

}  // namespace testing_support
