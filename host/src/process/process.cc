// The host's default behaviour of the process base classes.
#include <stdexcept>
#include <string>

#include "brimlet/process/event.h"
#include "brimlet/process/microservice.h"
#include "brimlet/process/microservice_class.h"
#include "brimlet/process/service_provider.h"
#include "brimlet/process/task.h"

namespace brimlet::process {

MicroserviceClass::~MicroserviceClass() = default;
ServiceProvider::~ServiceProvider() = default;
ServiceProvider::Environment::~Environment() = default;
Event::~Event() = default;

Microservice::~Microservice() = default;

// By default a microservice has no children: any request for a sub-microservice throws, naming the
// requested class, and the factory is left untouched.
std::shared_ptr<Microservice> Microservice::createSubservice(const MicroserviceClass& microserviceClass,
                                                             plugin::SharedFactory<Microservice>&) {
  throw std::runtime_error("microservice has no sub-microservices of class \"" + std::string(microserviceClass.name()) +
                           "\"");
}

// With these defaults a microservice describes itself as empty and resolves no attribute, task or
// event, so callers of the resolve methods must handle null.
std::string Microservice::describe() const { return {}; }
ConnectionCheck Microservice::checkConnection() { return {}; }
std::shared_ptr<const model::Attribute> Microservice::resolveAttribute(std::string_view) { return nullptr; }
std::shared_ptr<Task> Microservice::resolveTask(std::string_view) { return nullptr; }
std::shared_ptr<Event> Microservice::resolveEvent(std::string_view) { return nullptr; }
// Reads and writes of any name fail with noSuchAttribute, in line with resolveAttribute returning
// null.
data::ReadHandle Microservice::readHandle(std::string_view) {
  return data::ReadHandle(data::ReadHandle::Error::noSuchAttribute);
}
data::WriteHandle Microservice::writeHandle(std::string_view) {
  return data::WriteHandle(data::WriteHandle::Error::noSuchAttribute);
}

// Unless overridden, each member of the config object is handed to the fallback handler one by
// one; the load context and resolver go unused.
void Microservice::loadConfig(const LoadContext&, const utils::json::decoder::Object& object, config::Resolver&,
                              const FallbackConfigHandler& fallback) {
  for (const auto& member : object) fallback(member.name, member.value);
}

// The lifecycle hooks do nothing by default, so a subclass overrides only the stages it needs.
void Microservice::realize() {}
void Microservice::postRealize() {}
void Microservice::prepare() {}
void Microservice::postPrepare() {}
void Microservice::preCleanup() {}
void Microservice::cleanup() {}

Task::~Task() = default;
// A default task has default timing, belongs only to the operational stage and is scheduled
// periodically.
Task::Timing Task::timing() const { return {}; }
Task::Stages Task::stages() const { return operationalStage; }
Task::Schedule Task::schedule() const { return Schedule::periodic; }
// Each stage method reports done at once unless overridden; operational alone returns nothing, so
// it has no status to report.
Task::Status Task::prepareStartup(const ExecutionContext&) { return Status::done; }
Task::Status Task::startup(const ExecutionContext&) { return Status::done; }
Task::Status Task::preparePreOperational(const ExecutionContext&) { return Status::done; }
Task::Status Task::preOperational(const ExecutionContext&) { return Status::done; }
void Task::operational(const ExecutionContext&) {}
Task::Status Task::preparePostOperational(const ExecutionContext&) { return Status::done; }
Task::Status Task::postOperational(const ExecutionContext&) { return Status::done; }
Task::Status Task::prepareShutdown(const ExecutionContext&) { return Status::done; }
Task::Status Task::shutdown(const ExecutionContext&) { return Status::done; }

}  // namespace brimlet::process
