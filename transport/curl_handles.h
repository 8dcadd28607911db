// Owners of libcurl's C handles, so every path releases them.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace brimlet::plugins::influxDbClient {

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistFree>;

}  // namespace brimlet::plugins::influxDbClient
