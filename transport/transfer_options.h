// How a transfer reaches its endpoint beyond the URL: TLS files, proxy and
// basic authentication. A plain value, free of libcurl, so that the settings
// that carry it can be included anywhere.
#pragma once

#include <optional>
#include <string>

namespace brimlet::plugins::influxDbClient {

// What is left empty keeps libcurl's default.
struct TransferOptions {
  std::string caFile;    // trusted CA certificates (PEM) instead of the default store
  std::string certFile;  // client certificate (PEM), with keyFile
  std::string keyFile;
  std::optional<std::string> proxy;     // "" for none at all, environment included
  std::optional<std::string> username;  // basic authentication, with password
  std::optional<std::string> password;
  // The time limit of one post ("timeout"); 5 seconds when not given.
  std::optional<long> timeoutMilliseconds;
};

}  // namespace brimlet::plugins::influxDbClient
