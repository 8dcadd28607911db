// Where a write request posts: the endpoint settings a Client loads from its
// model object, as a plain value. The Client owns it and outlives its write
// requests, which read it by reference; it does not change after the
// client's loadConfig, so requests on any thread may read it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "delivery/target.h"
#include "transport/compression.h"
#include "transport/transfer_options.h"

namespace brimlet::plugins::influxDbClient {

// Nothing is set that the model does not give.
struct Endpoint {
  std::string url;
  Target target = Target::None;
  std::string bucket;
  std::string organization;
  std::string token;
  Compression compression = Compression::zlib;
  // The URL as messages show it: a password in it masked.
  std::string shownUrl;
  // TLS files, proxy and basic authentication; all empty unless configured.
  TransferOptions transfer;
  // Extra request headers, in document order.
  std::vector<std::pair<std::string, std::string>> headers;
};

}  // namespace brimlet::plugins::influxDbClient
