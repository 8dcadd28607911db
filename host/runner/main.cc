// brimlet-host: the stand-in host's command line.
//
//   brimlet-host list [PLUGIN...]   load plug-ins and show what they register
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "plugin_loader.h"

namespace {

namespace fs = std::filesystem;

// The plug-in folder of the build tree that holds this program.
fs::path pluginFolder() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return fs::path(BRIMLET_PLUGIN_DIR);
  return self.parent_path().parent_path() / "plugins";
}

// A plug-in is named by its library's base name or given as a path.
std::string pluginPath(const std::string& name) {
  if (name.find('/') != std::string::npos || name.ends_with(".so")) return name;
  return (pluginFolder() / ("lib" + name + ".so")).string();
}

int list(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    auto loaded = brimlet::plugin::loadPlugin(pluginPath(name));
    std::cout << "plug-in " << loaded->path() << "\n";
    for (const auto& registered : loaded->providers()) {
      std::cout << "  provider " << registered.provider->name() << " " << registered.provider->uuid().toString()
                << "\n";
      for (const auto* microserviceClass : registered.classes)
        std::cout << "    class " << microserviceClass->name() << " " << microserviceClass->uuid().toString() << "\n";
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"brimlet-host: a small automation host that runs plug-ins"};
  app.require_subcommand(1);

  std::vector<std::string> plugins{"InfluxDbClient"};
  auto* listCommand = app.add_subcommand("list", "load plug-ins and list what they register");
  listCommand->add_option("plugins", plugins, "plug-in names or library paths")->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }

  try {
    if (*listCommand) return list(plugins);
  } catch (const std::exception& error) {
    std::cerr << "brimlet-host: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
