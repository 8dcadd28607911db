#include "plugin_folders.h"

#include <system_error>

namespace brimlet::process {

namespace fs = std::filesystem;

std::vector<fs::path> pluginSearchPath(std::string_view list) {
  std::vector<fs::path> folders;
  while (!list.empty()) {
    std::size_t end = list.find(':');
    std::string_view entry = list.substr(0, end);
    if (!entry.empty()) folders.emplace_back(entry);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return folders;
}

fs::path ownPluginFolder(const fs::path& installedRelativeToBin, const fs::path& builtFolder) {
  std::error_code error;
  // The kernel's name for the program: symbolic links resolved, so "bin/.."
  // is the folder the program really lies in, wherever it was started from.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return builtFolder;
  fs::path bin = self.parent_path();
  fs::path installed = (bin / installedRelativeToBin).lexically_normal();
  if (fs::is_directory(installed, error)) return installed;
  return bin.parent_path() / "plugins";
}

}  // namespace brimlet::process
