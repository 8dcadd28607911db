// The host's model: a model file loaded into the host process.
//
// Loading a model loads the plug-ins it names, builds its elements, creates
// each provider's environment, creates the microservices and their sub-
// microservices, hands each its JSON object (loadConfig), and resolves the
// references they submitted. prepare() then runs the preparation stages and
// finds every configured task by name.
//
// The Model owns everything it made and tears it down in order: tasks,
// microservices (sub-microservices before their parents), environments,
// elements, plug-ins. One thread uses a Model; the runner runs tasks of
// different microservices on its own threads.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "brimlet/model/generic_element.h"
#include "brimlet/process/microservice.h"
#include "brimlet/process/service_provider.h"
#include "brimlet/process/task.h"
#include "brimlet/utils/json/decoder/document.h"
#include "plugin_loader.h"

namespace brimlet::process {

// Every member has a default, so that designated initializers may name only
// the ones they change.
// The errors of a model whose microservices failed to load, each
// microservice's configuration checked on its own: at most this many, in
// document order. Each is a host error (located where it can be).
inline constexpr std::size_t mostModelErrors = 20;

class ModelErrors : public std::runtime_error {
 public:
  explicit ModelErrors(std::vector<std::exception_ptr> found)
      : std::runtime_error(std::to_string(found.size()) + " errors in the model"), errors(std::move(found)) {}
  std::vector<std::exception_ptr> errors;
};

struct ModelOptions {
  // Where plug-ins named by base name are looked for: each folder of
  // pluginSearchPath in turn (folders the user named), then pluginFolder
  // (the host's own).
  std::vector<std::filesystem::path> pluginSearchPath{};
  std::filesystem::path pluginFolder{};
  // Providers linked into the host program itself, found by name like those
  // of loaded plug-ins (for tests of a statically linked plug-in).
  std::vector<plugin::RegisteredProvider> builtInProviders{};
  // False refuses "plugins" (for fuzzing, where any path may turn up).
  bool loadPlugins = true;
  // When set, every top-level service's "URL" member is read as this URL
  // instead (a dry run points the clients at the runner's own sink).
  std::optional<std::string> serviceUrl{};
  // A check or a dry run: the microservices are told to write nothing to
  // disk and to take no locks (LoadContext::dryRun).
  bool dryRun = false;
  // Hands an object's repeated member names to the microservices instead of
  // refusing the file (for tests of a plug-in's own handling of them).
  bool allowDuplicateNames = false;
};

class Model {
 public:
  struct ConfiguredTask {
    std::string name;
    utils::json::decoder::Location location;
    std::chrono::nanoseconds period;
    std::shared_ptr<Task> task;  // found at prepare
  };

  struct Service {
    std::string name;                         // "client" or "client/request"
    utils::json::decoder::Location location;  // of its object in the model file
    std::shared_ptr<Microservice> microservice;
    std::vector<ConfiguredTask> tasks;
  };

  static std::unique_ptr<Model> load(const std::string& path, const ModelOptions& options);
  static std::unique_ptr<Model> parse(std::string fileName, std::string text, const ModelOptions& options);

  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model();

  // Realize, postRealize, prepare and postPrepare on every microservice, then
  // every configured task found by name. Errors thrown by load, parse and
  // prepare are the host's own (std::runtime_error, located where they have a
  // place), so they outlive the plug-ins that raised them.
  void prepare();

  // Once the tasks have stopped, before the model goes: preCleanup, then
  // cleanup, on every microservice, sub-microservices before their parents.
  // What one throws does not stop the others: each failure is returned, as
  // "SERVICE: message", in that order. Once; later calls do nothing.
  std::vector<std::string> cleanup();

  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }
  // The service of that name ("client" or "client/request"), or null.
  Service* service(std::string_view name) const;
  std::shared_ptr<model::GenericElement> element(std::string_view name) const;
  const utils::json::decoder::Document& document() const { return *document_; }

 private:
  class Loader;
  Model() = default;
  static std::unique_ptr<Model> fromDocument(utils::json::decoder::Document document, const ModelOptions& options);
  void prepareAll();

  std::vector<std::unique_ptr<plugin::LoadedPlugin>> plugins_;
  std::map<std::string, std::shared_ptr<model::GenericElement>, std::less<>> elements_;
  std::map<ServiceProvider*, std::unique_ptr<ServiceProvider::Environment>> environments_;
  std::vector<std::unique_ptr<Service>> services_;  // parents before their children
  std::unique_ptr<utils::json::decoder::Document> document_;
  bool cleanedUp_ = false;
};

}  // namespace brimlet::process
