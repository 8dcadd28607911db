// The owner of a C library's handle: std::unique_ptr with a deleter that
// hands the pointer to the library's own release function, so that every
// path releases it, e.g. std::unique_ptr<CURL, ReleaseWith<curl_easy_cleanup>>.
#pragma once

namespace brimlet::plugins::influxDbClient {

template <auto Release>
struct ReleaseWith {
  template <typename Handle>
  void operator()(Handle* handle) const {
    Release(handle);
  }
};

}  // namespace brimlet::plugins::influxDbClient
