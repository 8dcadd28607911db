// The request's side of HTTP: one easy handle configured at prepare time for
// the client's endpoint and reused for every post, so libcurl can keep the
// connection open; every failure becomes a std::runtime_error.
#include "transport/http_transfer.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "client/client.h"
#include "transport/query_encoding.h"
#include "transport/response_excerpt.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

namespace {

constexpr long transferTimeoutSeconds = 5;

// libcurl keeps the list as it was when an append fails.
void appendHeader(CurlHeaderList& list, const std::string& header) {
  curl_slist* head = curl_slist_append(list.get(), header.c_str());
  if (head == nullptr) return;
  (void)list.release();
  list.reset(head);
}

}  // namespace

std::size_t appendResponseData(char* data, std::size_t size, std::size_t count, void* userData) {
  if (size != 1) return 0;
  static_cast<ResponseExcerpt*>(userData)->append(std::string_view(data, count));
  return count;
}

void WriteRequest::configureTransfer() {
  // The configured URL is taken as written (no slash is added or removed);
  // bucket and organization are percent-encoded, so they stay one query
  // parameter each whatever they hold.
  std::string url;
  if (client_.target() == Target::InfluxDB) {
    url = client_.url() + "/api/v2/write?bucket=" + percentEncodeQueryValue(client_.bucket()) +
          "&org=" + percentEncodeQueryValue(client_.organization());
    appendHeader(headerList, "Authorization: Token " + client_.token());
  } else {
    url = client_.url() + "/telegraf";
  }
  CURL* handle = transfer.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  appendHeader(headerList, "Content-Type: data-binary");
  appendHeader(headerList, "Content-Encoding: gzip");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendResponseData);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, transferTimeoutSeconds);
  // The URL was checked at load, but libcurl speaks many protocols: a post
  // may only ever be HTTP or HTTPS, on redirects too (which are not followed).
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

void WriteRequest::post(const std::string& body) {
  CURL* handle = transfer.get();
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  ResponseExcerpt response;
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
  CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK)
    throw std::runtime_error("could not send InfluxDB write request to " + client_.url() + ": " +
                             curl_easy_strerror(result));
  long responseCode = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &responseCode);
  if (responseCode >= 200 && responseCode <= 299) return;
  throwResponseError(responseCode, response.text());
}

void WriteRequest::throwResponseError(long responseCode, std::string_view excerpt) const {
  char code[24];
  std::snprintf(code, sizeof code, "%03ld", responseCode);
  std::string message = "InfluxDB server " + client_.url() + " returned HTTP response code " + code;
  if (!excerpt.empty()) {
    message += ": ";
    message += excerpt;
  }
  throw std::runtime_error(message);
}

}  // namespace brimlet::plugins::influxDbClient
