// The plug-in's statically linked copy offered to the host's model as a
// built-in provider, so white-box tests can load model files and then look
// inside the microservices they made.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client/client.h"
#include "model.h"
#include "write_request/write_request.h"

namespace testing_support {

// The statically linked provider "InfluxDB" with its two classes.
const brimlet::plugin::RegisteredProvider& staticInfluxProvider();

// A model file loaded with the static plug-in; elements, services, requests.
struct StaticModel {
  explicit StaticModel(const std::string& text, const std::string& fileName = "model.json", bool loadPlugins = true);
  // With the host's options as given (for example {.allowDuplicateNames =
  // true} for tests of the plug-in's own handling of repeated names); the
  // static provider is added to the built-in ones.
  StaticModel(const std::string& text, brimlet::process::ModelOptions options,
              const std::string& fileName = "model.json");

  brimlet::plugins::influxDbClient::WriteRequest& request(std::string_view serviceName) const;
  brimlet::plugins::influxDbClient::Client& client(std::string_view serviceName) const;

  std::unique_ptr<brimlet::process::Model> model;
};

}  // namespace testing_support
