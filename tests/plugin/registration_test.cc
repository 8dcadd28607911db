// What the loaded plug-in library registers, and how its environment and
// class objects behave, seen from the host's side of the library boundary.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loaded_plugin.h"
#include "named_rows.h"
#include "thrown.h"

// libcurl's global functions, interposed: the plug-in resolves them to these
// definitions in the test program first, which count the calls and pass them
// on to the real library.
namespace {

using testing_support::PrintTo;
int globalInitCalls = 0;
long globalInitFlags = -1;
int globalCleanupCalls = 0;

void* realCurl(const char* name) {
  static void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  return library != nullptr ? dlsym(library, name) : nullptr;
}
}  // namespace

extern "C" CURLcode curl_global_init(long flags) {
  ++globalInitCalls;
  globalInitFlags = flags;
  auto* real = reinterpret_cast<CURLcode (*)(long)>(realCurl("curl_global_init"));
  return real != nullptr ? real(flags) : CURLE_OK;
}

extern "C" void curl_global_cleanup() {
  ++globalCleanupCalls;
  auto* real = reinterpret_cast<void (*)()>(realCurl("curl_global_cleanup"));
  if (real != nullptr) real();
}

namespace {

using testing_support::influxPlugin;
using testing_support::Thrown;
using testing_support::thrownBy;

class Registration : public testing::Test {
 protected:
  testing_support::InfluxPlugin& plugin = influxPlugin();
  brimlet::plugin::SharedFactory<brimlet::process::Microservice> factory;
};

TEST_F(Registration, RegistersOneProviderWithClientThenWriteRequest) {
  ASSERT_EQ(plugin.library->providers().size(), 1u);
  const auto& registered = plugin.library->providers()[0];
  EXPECT_EQ(registered.provider->name(), "InfluxDB");
  EXPECT_EQ(registered.provider->uuid().toString(), "f1c0d32d-8a89-4a3c-aef3-7218f54be665");

  std::vector<std::string> classes;
  for (auto* microserviceClass : registered.classes)
    classes.push_back(std::string(microserviceClass->name()) + " " + microserviceClass->uuid().toString());
  EXPECT_EQ(classes, (std::vector<std::string>{"Client 30983b7e-5691-4947-a0ef-d74e33c256ae",
                                               "WriteRequest 58d3e2c8-4f17-4a1b-93ba-40832926f37a"}));
}

TEST_F(Registration, EnvironmentBracketsLibcurlGlobalState) {
  int initsBefore = globalInitCalls;
  int cleanupsBefore = globalCleanupCalls;
  auto environment = plugin.provider->provider->createEnvironment();
  EXPECT_EQ(globalInitCalls, initsBefore + 1);
  EXPECT_EQ(globalInitFlags, CURL_GLOBAL_ALL);
  EXPECT_EQ(globalCleanupCalls, cleanupsBefore);
  environment.reset();
  EXPECT_EQ(globalCleanupCalls, cleanupsBefore + 1);
}

TEST_F(Registration, EnvironmentCreatesADistinctClientEachTime) {
  auto environment = plugin.provider->provider->createEnvironment();
  auto first = environment->createMicroservice(*plugin.clientClass, factory);
  auto second = environment->createMicroservice(*plugin.clientClass, factory);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.use_count(), 1);
}

// Class objects are told apart by address, not by name.
class ImpostorClass : public brimlet::process::MicroserviceClass {
 public:
  explicit ImpostorClass(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }
  brimlet::utils::core::Uuid uuid() const override { return {}; }

 private:
  std::string_view name_;
};

struct RefusedClass {
  const char* name;
  bool impostor;  // a host-made class object that only bears the name
  const char* className;
  const char* message;
};

class EnvironmentRefuses : public Registration, public testing::WithParamInterface<RefusedClass> {};

TEST_P(EnvironmentRefuses, EveryClassButClient) {
  const auto& row = GetParam();
  ImpostorClass impostor(row.className);
  const brimlet::process::MicroserviceClass& requested =
      row.impostor ? impostor : *brimlet::plugin::LoadedPlugin::findClass(*plugin.provider, row.className);
  auto environment = plugin.provider->provider->createEnvironment();
  Thrown thrown = thrownBy([&] { environment->createMicroservice(requested, factory); });
  EXPECT_EQ(thrown.message, row.message);
  EXPECT_EQ(thrown.at, "") << "the error concerns no JSON text and must carry no location";
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnvironmentRefuses,
    testing::Values(RefusedClass{"WriteRequest", false, "WriteRequest",
                                 "InfluxDB does not support microservices of type \"WriteRequest\""},
                    RefusedClass{"ForeignClassNamedClient", true, "Client",
                                 "InfluxDB does not support microservices of type \"Client\""},
                    RefusedClass{"ForeignClass", true, "Pump",
                                 "InfluxDB does not support microservices of type \"Pump\""}),
    [](const auto& instance) { return instance.param.name; });

class ClientRefuses : public Registration, public testing::WithParamInterface<RefusedClass> {};

TEST_P(ClientRefuses, EverySubserviceButWriteRequest) {
  const auto& row = GetParam();
  ImpostorClass impostor(row.className);
  const brimlet::process::MicroserviceClass& requested =
      row.impostor ? impostor : *brimlet::plugin::LoadedPlugin::findClass(*plugin.provider, row.className);
  testing_support::ClientFixture fixture;
  Thrown thrown = thrownBy([&] { fixture.client->createSubservice(requested, factory); });
  EXPECT_EQ(thrown.message, row.message);
  EXPECT_EQ(thrown.at, "") << "the error concerns no JSON text and must carry no location";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientRefuses,
    testing::Values(RefusedClass{"Client", false, "Client",
                                 "InfluxDb Client does not support sub microservices of type \"Client\""},
                    RefusedClass{"ForeignClassNamedWriteRequest", true, "WriteRequest",
                                 "InfluxDb Client does not support sub microservices of type \"WriteRequest\""}),
    [](const auto& instance) { return instance.param.name; });

TEST_F(Registration, ClientCreatesWriteRequestsThatShareNoOwnershipWithIt) {
  testing_support::ClientFixture fixture;
  auto first = fixture.client->createSubservice(*plugin.writeRequestClass, factory);
  auto second = fixture.client->createSubservice(*plugin.writeRequestClass, factory);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(fixture.client.use_count(), 1);
}

}  // namespace
