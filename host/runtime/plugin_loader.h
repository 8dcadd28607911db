// Loading plug-in libraries into the host process.
//
// load() opens a library with dlopen; its plug-in object announces itself
// while the library's statics are built, and the loader asks it to register
// its service providers, and each provider its microservice classes. The
// LoadedPlugin owns the library handle: destroying it unloads the library, so
// everything created through its providers must be gone by then. Loading is
// serialised by a process-wide lock; a LoadedPlugin is used by one thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brimlet/plugin/plugin.h"
#include "brimlet/process/microservice_class.h"
#include "brimlet/process/service_provider.h"

namespace brimlet::plugin {

struct RegisteredProvider {
  process::ServiceProvider* provider;
  std::vector<process::MicroserviceClass*> classes;
};

class LoadedPlugin {
 public:
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;
  ~LoadedPlugin();

  const std::string& path() const { return path_; }
  const std::vector<RegisteredProvider>& providers() const { return providers_; }
  // The provider of that name, or null.
  const RegisteredProvider* findProvider(std::string_view name) const;
  // The class of that name in `provider`, or null.
  static process::MicroserviceClass* findClass(const RegisteredProvider& provider, std::string_view name);

 private:
  friend std::unique_ptr<LoadedPlugin> loadPlugin(const std::string& path);
  LoadedPlugin(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}

  std::string path_;
  void* handle_;
  std::vector<Plugin*> plugins_;
  std::vector<RegisteredProvider> providers_;
};

// Where the plug-in called `name` is: a name holding a "/" or ending in ".so"
// is a path, taken from `relativeTo` when relative; any other name is a base
// name, the library lib<name>.so in the first of `folders` that holds it, or
// in the last one when none does (so that loading it names the folder the
// host's own plug-ins are in).
std::filesystem::path pluginPath(const std::string& name, const std::vector<std::filesystem::path>& folders,
                                 const std::filesystem::path& relativeTo);

// Loads the library at `path`. Throws std::runtime_error when it cannot be
// opened, when it announces no plug-in object, or when registration fails.
std::unique_ptr<LoadedPlugin> loadPlugin(const std::string& path);

}  // namespace brimlet::plugin
