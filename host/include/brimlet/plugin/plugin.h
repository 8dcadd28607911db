// The base of a plug-in's one plug-in object.
//
// A plug-in library defines exactly one object derived from Plugin with
// static storage duration. Constructing it makes the plug-in known to the
// host, which is how the host finds a library that exports no symbols; its
// destruction at unload withdraws it. The host then calls registerObjects on
// the loading thread.
#pragma once

#include "brimlet/api.h"
#include "brimlet/plugin/registry.h"

namespace brimlet::plugin {

class BRIMLET_API Plugin {
 public:
  Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  virtual ~Plugin();

  // Adds the plug-in's service providers to `registry`.
  virtual void registerObjects(Registry& registry) = 0;
};

}  // namespace brimlet::plugin
