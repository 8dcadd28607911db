// A WriteRequest: a sub-microservice of a Client that writes configured
// attribute values to the client's endpoint on every run of its task "send".
//
// Created only by Client::createSubservice through the host's factory; it
// keeps a plain reference to its client, which outlives it. Not copyable.
#pragma once

#include <string_view>

#include "brimlet/plugin/shared_factory.h"
#include "brimlet/process/microservice.h"
#include "brimlet/process/microservice_class.h"

namespace brimlet::plugins::influxDbClient {

class Client;

class WriteRequest : public process::Microservice, public plugin::EnableSharedFromThis<WriteRequest> {
 public:
  class Class : public process::MicroserviceClass {
   public:
    ~Class() override;
    std::string_view name() const override;
    utils::core::Uuid uuid() const override;

    // The one class object, compared by address.
    static Class instance;
  };

  explicit WriteRequest(Client& client);
  ~WriteRequest() override;

  const Client& client() const { return client_; }

 private:
  Client& client_;
};

}  // namespace brimlet::plugins::influxDbClient
