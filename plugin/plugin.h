// The plug-in object: the one static through which the host finds this
// library. It holds the service provider "InfluxDB" and registers it.
#pragma once

#include "brimlet/plugin/plugin.h"
#include "plugin/service_provider.h"

namespace brimlet::plugins::influxDbClient {

class Plugin : private brimlet::plugin::Plugin {
 public:
  Plugin() = default;
  ~Plugin() override;

  void registerObjects(brimlet::plugin::Registry& registry) override;

 private:
  ServiceProvider serviceProvider;
};

}  // namespace brimlet::plugins::influxDbClient
