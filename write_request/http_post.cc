// The request's side of HTTP: the endpoint's address and headers composed
// from the client's settings at prepare time, and every failed post turned
// into a std::runtime_error that names the configured URL.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/client.h"
#include "transport/query_encoding.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

void WriteRequest::configureTransfer() {
  // The configured URL is taken as written (no slash is added or removed);
  // bucket and organization are percent-encoded, so they stay one query
  // parameter each whatever they hold.
  std::string url;
  std::vector<std::string> headerLines;
  if (client.target() == Target::InfluxDB) {
    url = client.url() + "/api/v2/write?bucket=" + percentEncodeQueryValue(client.bucket()) +
          "&org=" + percentEncodeQueryValue(client.organization());
    headerLines.push_back("Authorization: Token " + client.token());
  } else {
    url = client.url() + "/telegraf";
  }
  headerLines.emplace_back("Content-Type: data-binary");
  headerLines.emplace_back("Content-Encoding: gzip");
  for (const auto& [name, value] : client.headers()) headerLines.push_back(name + ": " + value);
  transfer.open(url, headerLines, client.transferOptions());
}

void WriteRequest::post(const std::string& body) { checkAnswer(transfer.post(body)); }

void WriteRequest::checkAnswer(const HttpTransfer::Answer& answer) const {
  if (answer.result != CURLE_OK)
    throw std::runtime_error("could not send InfluxDB write request to " + client.shownUrl() + ": " +
                             answer.transportError() + (answer.detail.empty() ? "" : " (" + answer.detail + ")"));
  if (answer.status >= 200 && answer.status <= 299) return;
  throwResponseError(answer.status, answer.excerpt);
}

void WriteRequest::throwResponseError(long responseCode, std::string_view excerpt) const {
  char code[24];
  std::snprintf(code, sizeof code, "%03ld", responseCode);
  std::string message = "InfluxDB server " + client.shownUrl() + " returned HTTP response code " + code;
  if (!excerpt.empty()) {
    message += ": ";
    message += excerpt;
  }
  throw std::runtime_error(message);
}

}  // namespace brimlet::plugins::influxDbClient
