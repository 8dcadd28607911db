// The service provider "InfluxDB": registers the classes Client and
// WriteRequest, and creates the environment in which clients are made.
//
// The environment brackets libcurl's global state: it is initialised when the
// host creates the environment and released when the host destroys it, so
// every transfer handle must be gone before that. Environments are created and
// destroyed by the host on any one thread at a time.
#pragma once

#include <memory>
#include <string_view>

#include "brimlet/process/service_provider.h"

namespace brimlet::plugins::influxDbClient {

class ServiceProvider : public process::ServiceProvider {
 public:
  class Environment : public process::ServiceProvider::Environment {
   public:
    Environment();
    ~Environment() override;

    // Creates a Client; any other class, WriteRequest included, is refused.
    std::shared_ptr<process::Microservice> createMicroservice(
        const process::MicroserviceClass& microserviceClass,
        plugin::SharedFactory<process::Microservice>& factory) override;
  };

  ~ServiceProvider() override;
  std::string_view name() const override;
  utils::core::Uuid uuid() const override;
  void registerObjects(plugin::Registry& registry) override;
  std::unique_ptr<process::ServiceProvider::Environment> createEnvironment() override;
};

}  // namespace brimlet::plugins::influxDbClient
