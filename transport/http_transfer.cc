#include "transport/http_transfer.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "transport/response_excerpt.h"

namespace brimlet::plugins::influxDbClient {

namespace {

constexpr long transferTimeoutSeconds = 5;

// Sets libcurl options on one handle, throwing when libcurl refuses one (a
// text over its 8 MB limit, an option this libcurl does not know).
class Options {
 public:
  explicit Options(CURL* easy) : handle(easy) {}
  template <typename Value>
  void operator()(CURLoption option, const char* name, Value value) const {
    CURLcode result = curl_easy_setopt(handle, option, value);
    if (result != CURLE_OK)
      throw std::runtime_error(std::string("Could not initialize InfluxDB write request: curl_easy_setopt(") + name +
                               ") failed with " + curl_easy_strerror(result));
  }

 private:
  CURL* handle;
};

// libcurl keeps the list as it was when an append fails.
void appendHeader(CurlHeaderList& list, const std::string& header) {
  curl_slist* head = curl_slist_append(list.get(), header.c_str());
  if (head == nullptr) return;
  (void)list.release();
  list.reset(head);
}

}  // namespace

void AnswerBody::append(std::string_view data) {
  excerpt.append(data);
  std::size_t toHead = std::min(data.size(), headLimit - head.size());
  head.append(data.substr(0, toHead));
  data.remove_prefix(toHead);
  if (data.empty()) return;
  // Only the last tailLimit bytes stay: what goes is counted, so the reader
  // knows whether head and tail still meet.
  if (data.size() >= tailLimit) {
    unkept += tail.size() + (data.size() - tailLimit);
    tail.assign(data.substr(data.size() - tailLimit));
    return;
  }
  std::size_t overflow = tail.size() + data.size() > tailLimit ? tail.size() + data.size() - tailLimit : 0;
  tail.erase(0, overflow);
  unkept += overflow;
  tail.append(data);
}

PostAnswer AnswerBody::answer(long status) && {
  PostAnswer result;
  result.status = status;
  result.excerpt = excerpt.text();
  result.head = std::move(head);
  result.tail = std::move(tail);
  result.unkept = unkept;
  return result;
}

std::size_t appendResponseData(char* data, std::size_t size, std::size_t count, void* userData) {
  if (size != 1) return 0;
  static_cast<AnswerBody*>(userData)->append(std::string_view(data, count));
  return count;
}

void HttpTransfer::open(const std::string& url, const std::vector<std::string>& headerLines,
                        const TransferOptions& options) {
  // The old handle goes with its headers even when no new one can be made.
  CURL* fresh = curl_easy_init();
  // A setting libcurl refuses closes the transfer again: half a setup (a
  // post without its protocol restriction, its proxy or its password) never
  // goes out.
  struct Closer {
    HttpTransfer* transfer;
    void release() { transfer = nullptr; }
    ~Closer() {
      if (transfer != nullptr) {
        transfer->handle.reset();
        transfer->headerList.reset();
      }
    }
  } setUp{this};
  handle.reset();
  headerList.reset();
  if (fresh == nullptr)
    throw std::runtime_error("Could not initialize InfluxDB write request: curl_easy_init() failed with unknown error");
  handle.reset(fresh);

  for (const std::string& line : headerLines) appendHeader(headerList, line);
  Options set(fresh);
  set(CURLOPT_URL, "CURLOPT_URL", url.c_str());
  set(CURLOPT_POST, "CURLOPT_POST", 1L);
  set(CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", headerList.get());
  set(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L);
  set(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L);
  set(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", &appendResponseData);
  if (options.timeoutMilliseconds) {
    set(CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", *options.timeoutMilliseconds);
  } else {
    set(CURLOPT_TIMEOUT, "CURLOPT_TIMEOUT", transferTimeoutSeconds);
  }
  // The host runs tasks on threads of its own: libcurl must not use signals
  // (its name-resolution timeout would otherwise raise SIGALRM in any of them).
  set(CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
  // The URL was checked at load, but libcurl speaks many protocols: a post
  // may only ever be HTTP or HTTPS, on redirects too (which are not followed).
  set(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR", "http,https");
  set(CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", errorBuffer);
  if (!options.caFile.empty()) set(CURLOPT_CAINFO, "CURLOPT_CAINFO", options.caFile.c_str());
  if (!options.certFile.empty()) {
    set(CURLOPT_SSLCERT, "CURLOPT_SSLCERT", options.certFile.c_str());
    set(CURLOPT_SSLKEY, "CURLOPT_SSLKEY", options.keyFile.c_str());
  }
  // An empty proxy turns proxies off, those of the environment too.
  if (options.proxy) set(CURLOPT_PROXY, "CURLOPT_PROXY", options.proxy->c_str());
  if (options.username && options.password) {
    set(CURLOPT_HTTPAUTH, "CURLOPT_HTTPAUTH", static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, "CURLOPT_USERNAME", options.username->c_str());
    set(CURLOPT_PASSWORD, "CURLOPT_PASSWORD", options.password->c_str());
  }
  setUp.release();
}

HttpTransfer::Answer HttpTransfer::post(const std::string& body) {
  CURL* easy = handle.get();
  AnswerBody response;
  errorBuffer[0] = '\0';
  // A body libcurl does not take is a transfer that failed before it began.
  CURLcode result = curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  if (result == CURLE_OK) result = curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  if (result == CURLE_OK) result = curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
  if (result == CURLE_OK) result = curl_easy_perform(easy);
  if (result != CURLE_OK) {
    const std::string reason = curl_easy_strerror(result);
    std::string_view detail(errorBuffer);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.remove_suffix(1);
    return PostAnswer::noAnswer(reason, detail != reason ? std::string(detail) : std::string());
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  Answer answer = std::move(response).answer(status);
  curl_header* header = nullptr;
  if ((answer.status == 429 || answer.status == 503) &&
      curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
    answer.retryAfter = header->value;
  return answer;
}

}  // namespace brimlet::plugins::influxDbClient
