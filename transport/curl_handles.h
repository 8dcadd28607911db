// Owners of libcurl's C handles, so every path releases them.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "transport/release_with.h"

namespace brimlet::plugins::influxDbClient {

using CurlEasy = std::unique_ptr<CURL, ReleaseWith<curl_easy_cleanup>>;
using CurlHeaderList = std::unique_ptr<curl_slist, ReleaseWith<curl_slist_free_all>>;

}  // namespace brimlet::plugins::influxDbClient
