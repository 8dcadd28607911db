// Host side of plug-in discovery: the plug-in objects whose construction has
// announced them and that no loader has taken yet. Internal to the host.
#pragma once

#include <vector>

#include "brimlet/plugin/plugin.h"

namespace brimlet::plugin::detail {

// Takes the plug-ins announced since the last call.
std::vector<Plugin*> takeAnnouncedPlugins();

}  // namespace brimlet::plugin::detail
