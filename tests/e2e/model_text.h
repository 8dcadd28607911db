// Model files for the end-to-end tests, written as text: one client of the
// plug-in with its write requests, in a single line each.
#pragma once

#include <string>

namespace e2e {

// A model of `elements` and one client named "db" with the members `client`
// and the write requests `requests` (JSON objects, each with its record
// groups).
inline std::string modelText(const std::string& elements, const std::string& client, const std::string& requests) {
  return R"({"plugins": ["InfluxDbClient"], "elements": )" + elements +
         R"(, "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", )" + client +
         R"(, "subservices": [)" + requests + "]}]}";
}

inline std::string influxClient(const std::string& url, const std::string& bucket,
                                const std::string& token = "lab-token") {
  return R"("URL": ")" + url + R"(", "target": "InfluxDB", "bucket": ")" + bucket +
         R"(", "organization": "lab", "token": ")" + token + R"(")";
}

inline std::string request(const std::string& name, const std::string& groups, double period = 1) {
  return R"({"class": "WriteRequest", "name": ")" + name + R"(", "tasks": {"send": {"period": )" +
         std::to_string(period) + R"(}}, "recordGroups": )" + groups + "}";
}

// Runs back to back on a virtual clock from this time.
inline const std::string runTime = "--time 2023-11-14T22:13:20.1234567Z";

}  // namespace e2e
