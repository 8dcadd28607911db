// A service provider: a named set of microservice classes from one plug-in,
// and the environment in which its top-level microservices are created.
//
// The provider is a static of its plug-in. The host owns each environment
// through the unique_ptr createEnvironment returns and destroys it after every
// microservice created in it is gone.
#pragma once

#include <memory>
#include <string_view>

#include "brimlet/api.h"
#include "brimlet/plugin/registry.h"
#include "brimlet/plugin/shared_factory.h"
#include "brimlet/utils/core/uuid.h"

namespace brimlet::process {

class Microservice;
class MicroserviceClass;

class BRIMLET_API ServiceProvider {
 public:
  class BRIMLET_API Environment {
   public:
    Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    virtual ~Environment();

    // A new, unconfigured top-level microservice of class `microserviceClass`.
    virtual std::shared_ptr<Microservice> createMicroservice(const MicroserviceClass& microserviceClass,
                                                             plugin::SharedFactory<Microservice>& factory) = 0;
  };

  ServiceProvider() = default;
  ServiceProvider(const ServiceProvider&) = delete;
  ServiceProvider& operator=(const ServiceProvider&) = delete;
  virtual ~ServiceProvider();

  virtual std::string_view name() const = 0;
  virtual utils::core::Uuid uuid() const = 0;
  // Adds the provider's microservice classes to `registry`.
  virtual void registerObjects(plugin::Registry& registry) = 0;
  virtual std::unique_ptr<Environment> createEnvironment() = 0;
};

}  // namespace brimlet::process
