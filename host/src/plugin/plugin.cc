#include "brimlet/plugin/plugin.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "announced_plugins.h"

namespace brimlet::plugin {

namespace {

struct Announcements {
  std::mutex mutex;
  std::vector<Plugin*> fresh;  // announced, not yet taken by a loader
  std::vector<Plugin*> alive;  // every plug-in object that exists
};

// Built on first use: plug-in objects are constructed while the dynamic
// loader runs, which may be before this library's own statics are ready.
Announcements& announcements() {
  static Announcements* instance = new Announcements;  // never destroyed: plug-ins may unload after exit
  return *instance;
}

}  // namespace

Plugin::Plugin() {
  Announcements& a = announcements();
  std::lock_guard lock(a.mutex);
  a.fresh.push_back(this);
  a.alive.push_back(this);
}

Plugin::~Plugin() {
  Announcements& a = announcements();
  std::lock_guard lock(a.mutex);
  std::erase(a.fresh, this);
  std::erase(a.alive, this);
}

namespace detail {

std::vector<Plugin*> takeAnnouncedPlugins() {
  Announcements& a = announcements();
  std::lock_guard lock(a.mutex);
  return std::exchange(a.fresh, {});
}

bool isAnnounced(const Plugin* plugin) {
  Announcements& a = announcements();
  std::lock_guard lock(a.mutex);
  return std::find(a.alive.begin(), a.alive.end(), plugin) != a.alive.end();
}

}  // namespace detail

Registry& Registry::add(process::ServiceProvider& provider) {
  providers_.push_back(&provider);
  return *this;
}

Registry& Registry::add(process::MicroserviceClass& microserviceClass) {
  classes_.push_back(&microserviceClass);
  return *this;
}

}  // namespace brimlet::plugin
