// The one local InfluxDB of the end-to-end test program: started before the
// first test and stopped after the last (a Google Test environment), and
// read back through its query API. Tests run one at a time in one process
// (one of them runs two cases at once, the second on a server of its own).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "local_influxdb.h"

namespace e2e {

// Set while the tests run.
extern LocalInfluxDb* influx;

// One point of a query's answer: column name -> value as text.
using Point = std::map<std::string, std::string>;

// Every point of every series, each with its series' name as "measurement".
std::vector<Point> points(const std::string& database, const std::string& statement);
// The same from another server than the shared one.
std::vector<Point> points(const LocalInfluxDb& server, const std::string& database, const std::string& statement);

}  // namespace e2e
