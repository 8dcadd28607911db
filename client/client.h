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
#include "client/compression.h"
#include "client/target.h"
#include "transport/http_transfer.h"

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

  const std::string& url() const { return settings.url; }
  Target target() const { return settings.target; }
  const std::string& bucket() const { return settings.bucket; }
  const std::string& organization() const { return settings.organization; }
  const std::string& token() const { return settings.token; }
  Compression compression() const { return settings.compression; }
  // The URL as messages show it: a password in it masked.
  const std::string& shownUrl() const { return settings.shownUrl; }
  // TLS files, proxy and basic authentication; all empty unless configured.
  const TransferOptions& transferOptions() const { return settings.transfer; }
  // Extra request headers, in document order.
  const std::vector<std::pair<std::string, std::string>>& headers() const { return settings.headers; }

 private:
  // What loadConfig stores; nothing is set that is not given.
  struct Settings {
    std::string url;
    Target target = Target::None;
    std::string bucket;
    std::string organization;
    std::string token;
    Compression compression = Compression::zlib;
    std::string shownUrl;
    TransferOptions transfer;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  Settings settings;
};

}  // namespace brimlet::plugins::influxDbClient
