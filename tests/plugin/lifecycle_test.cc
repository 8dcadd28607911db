// Loading, using and unloading the plug-in library many times in one
// process: every load builds the statics anew and every unload destroys them,
// and nothing stays behind (file descriptors here; leaks under the sanitizer
// build). A program of its own, since the library must not be loaded already.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "attributes.h"
#include "brimlet/config/resolver.h"
#include "brimlet/model/generic_element.h"
#include "brimlet/process/execution_context.h"
#include "brimlet/process/microservice.h"
#include "brimlet/process/task.h"
#include "brimlet/utils/json/decoder/document.h"
#include "plugin_loader.h"

namespace {

using namespace brimlet;
namespace decoder = utils::json::decoder;

std::size_t openDescriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// One life: load, create, configure, resolve, prepare, run, destroy, unload.
void live(int round) {
  auto library = plugin::loadPlugin(PLUGIN_PATH);
  ASSERT_EQ(library->providers().size(), 1u) << "round " << round;
  const auto& provider = library->providers()[0];
  auto* clientClass = plugin::LoadedPlugin::findClass(provider, "Client");
  auto* requestClass = plugin::LoadedPlugin::findClass(provider, "WriteRequest");
  ASSERT_NE(clientClass, nullptr);
  ASSERT_NE(requestClass, nullptr);
  {
    auto environment = provider.provider->createEnvironment();
    plugin::SharedFactory<process::Microservice> factory;
    auto client = environment->createMicroservice(*clientClass, factory);
    auto document =
        decoder::Document::parse("life.json", R"({"client": {"URL": "http://127.0.0.1:1", "target": "Telegraf"},
      "request": {"recordGroups": [{"measurements": {"m": "e"}, "tags": {}, "fields": {"v": "v"}}], "batchSize": {"loops": 2}}})");
    auto root = document.root().asObject();
    auto element = std::make_shared<model::GenericElement>("e");
    element->setAttribute("v", std::make_shared<model::ConstantAttribute>(std::int64_t{round}));
    std::shared_ptr<process::Microservice> request;
    {
      config::Resolver resolver(&document);
      auto accept = [](const decoder::Name&, const decoder::Value&) {};
      client->loadConfig({"db"}, (*root.begin()).value.asObject(), resolver, accept);
      request = client->createSubservice(*requestClass, factory);
      request->loadConfig({"db/r"}, (*++root.begin()).value.asObject(), resolver, accept);
      for (const auto& slot : resolver.slots())
        static_cast<config::Resolver::Entry<model::GenericElement>&>(*slot.entry).resolveShared(resolver, element);
    }
    request->prepare();
    auto task = request->resolveTask("send");
    ASSERT_NE(task, nullptr);
    // One run of two: its line stays pending and is discarded with the request.
    task->operational(process::ExecutionContext(data::TimePoint()));
    task.reset();
    request.reset();
    client.reset();
  }
  library.reset();  // the next load finds the library's plug-in object only if this one unloaded it
}

TEST(Lifecycle, LoadUseAndUnloadAHundredTimesLeavesNothingBehind) {
  live(0);  // the first life opens what stays open for good (libcurl's own libraries)
  std::size_t descriptors = openDescriptors();
  for (int round = 1; round <= 100; ++round) {
    live(round);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(openDescriptors(), descriptors);
}

}  // namespace
