// The request's side of HTTP: the address and headers composed from the
// endpoint's settings at prepare time, and every failed post turned
// into a std::runtime_error that names the configured URL.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "transport/query_encoding.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

void WriteRequest::configureTransfer() {
  // The configured URL is taken as written (no slash is added or removed);
  // bucket and organization are percent-encoded, so they stay one query
  // parameter each whatever they hold.
  std::string url;
  std::vector<std::string> headerLines;
  if (endpoint.target == Target::InfluxDB) {
    url = endpoint.url + "/api/v2/write?bucket=" + percentEncodeQueryValue(endpoint.bucket) +
          "&org=" + percentEncodeQueryValue(endpoint.organization);
    headerLines.push_back("Authorization: Token " + endpoint.token);
  } else {
    url = endpoint.url + "/telegraf";
  }
  headerLines.emplace_back("Content-Type: data-binary");
  headerLines.emplace_back("Content-Encoding: gzip");
  for (const auto& [name, value] : endpoint.headers) headerLines.push_back(name + ": " + value);
  transfer.open(url, headerLines, endpoint.transfer);
}

void WriteRequest::post(const std::string& body) { checkAnswer(transfer.post(body)); }

void WriteRequest::checkAnswer(const HttpTransfer::Answer& answer) const {
  if (answer.result != CURLE_OK)
    throw std::runtime_error("could not send InfluxDB write request to " + endpoint.shownUrl + ": " +
                             answer.transportError() + (answer.detail.empty() ? "" : " (" + answer.detail + ")"));
  if (answer.status >= 200 && answer.status <= 299) return;
  throwResponseError(answer.status, answer.excerpt);
}

void WriteRequest::throwResponseError(long responseCode, std::string_view excerpt) const {
  char code[24];
  std::snprintf(code, sizeof code, "%03ld", responseCode);
  std::string message = "InfluxDB server " + endpoint.shownUrl + " returned HTTP response code " + code;
  if (!excerpt.empty()) {
    message += ": ";
    message += excerpt;
  }
  throw std::runtime_error(message);
}

}  // namespace brimlet::plugins::influxDbClient
