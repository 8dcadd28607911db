// A Client: one endpoint, an InfluxDB server or a Telegraf agent, with the
// bucket, organization and token InfluxDB needs. It loads and checks its
// configuration and creates the write requests below it; it does no work at
// run time.
//
// The host owns a client through std::shared_ptr. Its write requests refer to
// it without owning it, so the host destroys them first. The settings do not
// change after loadConfig, so requests on any thread may read them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brimlet/plugin/shared_factory.h"
#include "brimlet/process/microservice.h"
#include "brimlet/process/microservice_class.h"
#include "delivery/endpoint.h"

namespace brimlet::plugins::influxDbClient {

class Client : public process::Microservice, public plugin::EnableSharedFromThis<Client> {
 public:
  class Class : public process::MicroserviceClass {
   public:
    ~Class() override;
    std::string_view name() const override;
    utils::core::Uuid uuid() const override;

    // The one class object, compared by address.
    static Class instance;
  };

  Client();
  ~Client() override;

  // Creates a WriteRequest bound to this client; any other class is refused.
  std::shared_ptr<process::Microservice> createSubservice(
      const process::MicroserviceClass& microserviceClass,
      plugin::SharedFactory<process::Microservice>& factory) override;
  // Reads "URL", "target", "bucket", "organization", "token", "compression"
  // and the secured-endpoint keys; other keys go to `fallback`. Throws the
  // first configuration error, located.
  void loadConfig(const process::LoadContext& context, const utils::json::decoder::Object& object,
                  config::Resolver& resolver, const FallbackConfigHandler& fallback) override;

  // What its write requests post to; fixed once loadConfig has returned.
  const Endpoint& endpoint() const { return settings; }

  const std::string& url() const { return settings.url; }
  Target target() const { return settings.target; }
  const std::string& bucket() const { return settings.bucket; }
  const std::string& organization() const { return settings.organization; }
  const std::string& token() const { return settings.token; }
  Compression compression() const { return settings.compression; }
  const std::string& shownUrl() const { return settings.shownUrl; }
  const TransferOptions& transferOptions() const { return settings.transfer; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return settings.headers; }

 private:
  Endpoint settings;
};

}  // namespace brimlet::plugins::influxDbClient
