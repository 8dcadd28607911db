// A microservice: a configured object of the host's model, created by a
// provider's environment (top level) or by another microservice (sub-
// microservices), and owned by the host through std::shared_ptr.
//
// The host calls, one at a time: loadConfig once, then (after resolving the
// references submitted while loading) realize, postRealize, prepare and
// postPrepare, then runs tasks, then preCleanup and cleanup before destroying
// it. Every default below is the host's behaviour for a microservice that
// does not override the operation.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "brimlet/api.h"
#include "brimlet/data/read_handle.h"
#include "brimlet/data/write_handle.h"
#include "brimlet/plugin/shared_factory.h"
#include "brimlet/utils/json/decoder/value.h"

namespace brimlet::config {
class Resolver;
}

namespace brimlet::model {
class Attribute;
}

namespace brimlet::process {

class Event;
class MicroserviceClass;
class Task;

// What a check of a microservice's connection found: whether it writes
// anywhere at all, and if so why it could not get there (empty: it could).
struct ConnectionCheck {
  bool applies = false;
  std::string failure;
};

// What the host knows about the microservice being loaded.
struct LoadContext {
  std::string name;
  // A check or a dry run: the microservice writes nothing to disk and takes
  // no locks, since the real runner may be running beside it; what it could
  // not use at a real run is a load error instead.
  bool dryRun = false;
};

class BRIMLET_API Microservice {
 public:
  // Receives the members of a microservice's object that the microservice does
  // not know itself; it throws for those the host does not know either.
  using FallbackConfigHandler =
      std::function<void(const utils::json::decoder::Name&, const utils::json::decoder::Value&)>;

  Microservice() = default;
  Microservice(const Microservice&) = delete;
  Microservice& operator=(const Microservice&) = delete;
  virtual ~Microservice();

  // Default: refuses every class.
  virtual std::shared_ptr<Microservice> createSubservice(const MicroserviceClass& microserviceClass,
                                                         plugin::SharedFactory<Microservice>& factory);
  // Defaults: nothing of that name.
  virtual std::shared_ptr<const model::Attribute> resolveAttribute(std::string_view name);
  virtual std::shared_ptr<Task> resolveTask(std::string_view name);
  virtual std::shared_ptr<Event> resolveEvent(std::string_view name);
  virtual data::ReadHandle readHandle(std::string_view name);
  virtual data::WriteHandle writeHandle(std::string_view name);
  // Default: hands every member to the fallback handler.
  virtual void loadConfig(const LoadContext& context, const utils::json::decoder::Object& object,
                          config::Resolver& resolver, const FallbackConfigHandler& fallback);
  // One phrase on what the microservice does, for the operator: where it
  // writes, say ("posts to URL"); no secret in it. Default: nothing.
  virtual std::string describe() const;
  // Once prepared: proves that it can reach where it writes (address, TLS,
  // credentials, target) without storing anything there. Default: nothing to
  // check.
  virtual ConnectionCheck checkConnection();
  // Defaults: nothing to do.
  virtual void realize();
  virtual void postRealize();
  virtual void prepare();
  virtual void postPrepare();
  virtual void preCleanup();
  virtual void cleanup();
};

}  // namespace brimlet::process
