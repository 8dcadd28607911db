/*
 * Checks endpoint URLs as settings load, and masks passwords in URLs shown in messages.
 * checkEndpointUrl runs cheap textual checks first, then lets libcurl's URL parser decide, so a
 * URL that passes is one a post accepts.
 */
#include "client/endpoint_check.h"

#include <curl/curl.h>

#include <memory>

#include "client/ascii_case.h"
#include "transport/release_with.h"

namespace brimlet::plugins::influxDbClient {

std::string withPasswordMasked(std::string_view url) {
  std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  std::size_t authority = schemeEnd + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", authority);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  // The last "@" ends the user information; a password may hold "@" itself.
  std::size_t at = url.rfind('@', authorityEnd);
  // With no "@" inside the authority there is no user information, and the URL is returned
  // unchanged.
  if (at == std::string_view::npos || at < authority) return std::string(url);
  std::size_t colon = url.find(':', authority);
  // A user without a password ("user@host") has no colon before the "@", so nothing is hidden.
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

bool holdsControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char byte) {
    auto code = static_cast<unsigned char>(byte);
    // DEL counts along with the C0 controls; bytes from 0x80 up pass, so UTF-8 text is allowed.
    return code < 0x20 || code == 0x7F;
  });
}

std::optional<std::string> checkEndpointUrl(std::string_view url) {
  // The space needs its own test because 0x20 is not below 0x20.
  if (holdsControlByte(url) || url.find(' ') != std::string_view::npos)
    return "URL for InfluxDB client holds white space or a control character";
  std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || !(equalsIgnoringAsciiCase(url.substr(0, schemeEnd), "http") ||
                                               equalsIgnoringAsciiCase(url.substr(0, schemeEnd), "https")))
    return "URL for InfluxDB client must begin with http:// or https://";

  // libcurl would read "http:///x" as the host "x".
  std::string_view rest = url.substr(schemeEnd + 3);
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
    return "URL for InfluxDB client has no host";

  // libcurl's own parser decides the rest, so what passes here is what a
  // post will accept.
  std::unique_ptr<CURLU, ReleaseWith<curl_url_cleanup>> parsed(curl_url());
  // curl_url returns null when it cannot allocate, so this is reported as a failed allocation.
  if (!parsed) throw std::bad_alloc();
  std::string text(url);
  CURLUcode result = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0);
  if (result == CURLUE_NO_HOST) return "URL for InfluxDB client has no host";
  if (result != CURLUE_OK) return std::string("invalid URL for InfluxDB client: ") + curl_url_strerror(result);
  char* host = nullptr;
  result = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  // The host string comes from libcurl and is released with curl_free on every return below.
  std::unique_ptr<char, ReleaseWith<curl_free>> owned(host);
  if (result != CURLUE_OK || host == nullptr || *host == '\0') return "URL for InfluxDB client has no host";
  return std::nullopt;
}

}  // namespace brimlet::plugins::influxDbClient
