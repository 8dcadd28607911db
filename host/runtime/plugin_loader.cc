/*
 * Opens plug-in libraries with dlopen and collects what they register. A process-wide mutex
 * serialises loading, because the plug-in objects announced while dlopen runs are gathered from a
 * shared list right afterwards. Each plug-in registers its providers, and each provider its
 * classes; these are kept as RegisteredProvider entries in the LoadedPlugin, which closes the
 * handle when destroyed.
 */
#include "plugin_loader.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string_view>

#include "announced_plugins.h"
#include "quote.h"

namespace brimlet::plugin {

namespace {
std::mutex loadMutex;
}

LoadedPlugin::~LoadedPlugin() {
  // Closing the handle can unload the library, so nothing made by its code may be used after this.
  if (handle_ != nullptr) dlclose(handle_);
}

const RegisteredProvider* LoadedPlugin::findProvider(std::string_view name) const {
  for (const auto& registered : providers_)
    if (registered.provider->name() == name) return &registered;
  return nullptr;
}

process::MicroserviceClass* LoadedPlugin::findClass(const RegisteredProvider& provider, std::string_view name) {
  for (auto* microserviceClass : provider.classes)
    if (microserviceClass->name() == name) return microserviceClass;
  return nullptr;
}

std::filesystem::path pluginPath(const std::string& name, const std::vector<std::filesystem::path>& folders,
                                 const std::filesystem::path& relativeTo) {
  // An absolute name replaces relativeTo under std::filesystem's operator/. For example, "dir/x"
  // becomes relativeTo/dir/x, while "x" becomes libx.so.
  if (name.find('/') != std::string::npos || name.ends_with(".so")) return relativeTo / name;
  std::string library = "lib" + name + ".so";
  for (const auto& folder : folders) {
    std::error_code error;
    // The error_code form keeps an unreadable folder from throwing, and it counts as not holding
    // the library.
    if (std::filesystem::exists(folder / library, error)) return folder / library;
  }
  // With no folders, the bare file name is left to dlopen's own search.
  return folders.empty() ? std::filesystem::path(library) : folders.back() / library;
}

std::unique_ptr<LoadedPlugin> loadPlugin(const std::string& path) {
  std::lock_guard lock(loadMutex);
  // Announcements left by earlier loads are discarded, so only this library's announcements are
  // taken below.
  detail::takeAnnouncedPlugins();  // forget announcements that no loader asked for
  // RTLD_NOW makes unresolved symbols fail here rather than at first call. RTLD_LOCAL keeps the
  // library's symbols out of later lookups.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    std::string_view reason = error != nullptr ? error : "unknown error";
    // The loader's reason starts with the path, which is quoted already.
    if (reason.starts_with(path + ": ")) reason.remove_prefix(path.size() + 2);
    throw std::runtime_error("cannot load plug-in " + utils::string::quote(path) + ": " +
                             utils::string::capped(reason));
  }
  std::unique_ptr<LoadedPlugin> loaded(new LoadedPlugin(path, handle));
  loaded->plugins_ = detail::takeAnnouncedPlugins();
  // dlopen of a library that is already loaded does not rerun its static initialisers, so nothing
  // gets announced. Throwing here destroys `loaded`, which closes the handle.
  if (loaded->plugins_.empty())
    throw std::runtime_error("plug-in " + utils::string::quote(path) +
                             " made no plug-in object known (is it loaded already?)");
  for (Plugin* plugin : loaded->plugins_) {
    Registry registry;
    plugin->registerObjects(registry);
    for (process::ServiceProvider* provider : registry.providers()) {
      Registry classes;
      provider->registerObjects(classes);
      loaded->providers_.push_back({provider, classes.classes()});
    }
  }
  return loaded;
}

}  // namespace brimlet::plugin
