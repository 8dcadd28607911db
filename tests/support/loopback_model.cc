/*
 * Builds JSON model text for loopback tests. influx and telegraf give a client's endpoint members,
 * and loopbackModel splices them into a one-element model whose write request fast, under client
 * db, maps records measurements to that element.
 */
#include "loopback_model.h"

namespace testing_support {

std::string influx(const std::string& url) {
  return R"("URL": ")" + url +
         R"(", "target": "InfluxDB", "bucket": "plant", "organization": "lab", "token": "s3cret")";
}

std::string telegraf(const std::string& url) { return R"("URL": ")" + url + R"(", "target": "Telegraf")"; }

std::unique_ptr<StaticModel> loopbackModel(const std::string& clientMembers, int records,
                                           const std::string& requestMembers) {
  std::string measurements;
  for (int i = 0; i < records; ++i) {
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, wrongly)
    // about the copy inside a chain of +.
    measurements += i ? ", \"m" : "\"m";
    measurements += std::to_string(i);
    measurements += "\": \"b\"";
  }
  // requestMembers goes right before recordGroups with no comma added, so a non-empty one must end
  // with its own comma. For example, records 2 gives measurements m0 and m1, both over element b
  // with its int64 v of 7.
  return std::make_unique<StaticModel>(R"({"elements": {"b": {"v": {"type": "int64", "value": 7}}},
    "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", )" +
                                       clientMembers + R"(,
      "subservices": [{"class": "WriteRequest", "name": "fast", )" +
                                       requestMembers + R"( "recordGroups": [{"measurements": {)" + measurements +
                                       R"(}, "fields": {"v": "v"}}]}]}]})");
}

std::unique_ptr<StaticModel> preparedLoopbackModel(const std::string& clientMembers, int records,
                                                   const std::string& requestMembers) {
  auto model = loopbackModel(clientMembers, records, requestMembers);
  // prepare runs on the held model before it is handed back.
  model->model->prepare();
  return model;
}

}  // namespace testing_support
