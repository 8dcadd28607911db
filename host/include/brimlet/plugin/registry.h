// What a plug-in hands to the host while it registers its objects: service
// providers, and the microservice classes of a provider.
//
// The registry keeps plain references: the objects are the plug-in's statics
// and live until the library is unloaded. Used on the loading thread only.
#pragma once

#include <vector>

#include "brimlet/api.h"

namespace brimlet::process {
class ServiceProvider;
class MicroserviceClass;
}  // namespace brimlet::process

namespace brimlet::plugin {

class BRIMLET_API Registry {
 public:
  Registry& add(process::ServiceProvider& provider);
  Registry& add(process::MicroserviceClass& microserviceClass);

  const std::vector<process::ServiceProvider*>& providers() const { return providers_; }
  const std::vector<process::MicroserviceClass*>& classes() const { return classes_; }

 private:
  std::vector<process::ServiceProvider*> providers_;
  std::vector<process::MicroserviceClass*> classes_;
};

}  // namespace brimlet::plugin
