// Where the runner looks for a plug-in that a model (or `list`) names by base
// name: the folders of BRIMLET_PLUGIN_PATH first, then the folder of plug-ins
// that came with the runner. Both are found from the running program and its
// environment, never from where it was built, so an install tree may be
// moved as a whole. Plain functions; any thread may call them.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace brimlet::process {

// The folders of a colon-separated list, in order. Empty entries are left
// out: unlike PATH, an empty entry never stands for the current folder, which
// would load whatever library happens to lie there.
std::vector<std::filesystem::path> pluginSearchPath(std::string_view list);

// The folder of the runner's own plug-ins, from the program's location: in an
// install tree the plug-in folder beside its bin/ folder (given relative to
// bin/ when built); in the build tree plugins/ beside bin/. `builtFolder`
// when the program cannot find itself.
std::filesystem::path ownPluginFolder(const std::filesystem::path& installedRelativeToBin,
                                      const std::filesystem::path& builtFolder);

}  // namespace brimlet::process
