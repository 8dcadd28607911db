#include "transport/http_transfer.h"

#include <stdexcept>
#include <string>

#include "transport/response_excerpt.h"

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

void HttpTransfer::open(const std::string& url, const std::vector<std::string>& headerLines,
                        const TransferOptions& options) {
  // The old handle goes with its headers even when no new one can be made.
  CURL* fresh = curl_easy_init();
  handle.reset();
  headerList.reset();
  if (fresh == nullptr)
    throw std::runtime_error("Could not initialize InfluxDB write request: curl_easy_init() failed with unknown error");
  handle.reset(fresh);

  curl_easy_setopt(fresh, CURLOPT_URL, url.c_str());
  curl_easy_setopt(fresh, CURLOPT_POST, 1L);
  for (const std::string& line : headerLines) appendHeader(headerList, line);
  curl_easy_setopt(fresh, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(fresh, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(fresh, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(fresh, CURLOPT_WRITEFUNCTION, &appendResponseData);
  curl_easy_setopt(fresh, CURLOPT_TIMEOUT, transferTimeoutSeconds);
  // The URL was checked at load, but libcurl speaks many protocols: a post
  // may only ever be HTTP or HTTPS, on redirects too (which are not followed).
  curl_easy_setopt(fresh, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(fresh, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(fresh, CURLOPT_ERRORBUFFER, errorBuffer);
  if (!options.caFile.empty()) curl_easy_setopt(fresh, CURLOPT_CAINFO, options.caFile.c_str());
  if (!options.certFile.empty()) {
    curl_easy_setopt(fresh, CURLOPT_SSLCERT, options.certFile.c_str());
    curl_easy_setopt(fresh, CURLOPT_SSLKEY, options.keyFile.c_str());
  }
  // An empty proxy turns proxies off, those of the environment too.
  if (options.proxy) curl_easy_setopt(fresh, CURLOPT_PROXY, options.proxy->c_str());
  if (options.username && options.password) {
    curl_easy_setopt(fresh, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(fresh, CURLOPT_USERNAME, options.username->c_str());
    curl_easy_setopt(fresh, CURLOPT_PASSWORD, options.password->c_str());
  }
}

HttpTransfer::Answer HttpTransfer::post(const std::string& body) {
  CURL* easy = handle.get();
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  ResponseExcerpt response;
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
  Answer answer;
  errorBuffer[0] = '\0';
  answer.result = curl_easy_perform(easy);
  if (answer.result != CURLE_OK) {
    std::string_view detail(errorBuffer);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.remove_suffix(1);
    if (detail != answer.transportError()) answer.detail = detail;
    return answer;
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.excerpt = response.text();
  curl_header* header = nullptr;
  if ((answer.status == 429 || answer.status == 503) &&
      curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
    answer.retryAfter = header->value;
  return answer;
}

}  // namespace brimlet::plugins::influxDbClient
