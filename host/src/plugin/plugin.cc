#include "brimlet/plugin/plugin.h"

#include <mutex>
#include <utility>

#include "announced_plugins.h"

namespace brimlet::plugin {

namespace {

struct Announcements {
  std::mutex mutex;
  std::vector<Plugin*> fresh;  // announced, not yet taken by a loader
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
}

Plugin::~Plugin() {
  Announcements& a = announcements();
  std::lock_guard lock(a.mutex);
  std::erase(a.fresh, this);
}

namespace detail {

std::vector<Plugin*> takeAnnouncedPlugins() {
  Announcements& a = announcements();
  std::lock_guard lock(a.mutex);
  return std::exchange(a.fresh, {});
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
