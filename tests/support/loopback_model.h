// Model files for runs of "send" against a server on loopback: one client
// "db" and its write request "db/fast", whose records read one int64
// attribute "v" (7) of one element. Loaded with the statically linked
// plug-in; the caller owns the model. One thread.
#pragma once

#include <memory>
#include <string>

#include "static_plugin.h"

namespace testing_support {

// Members of an InfluxDB client at `url`: bucket "plant", organization "lab",
// token "s3cret".
std::string influx(const std::string& url);
// Members of a Telegraf client at `url`.
std::string telegraf(const std::string& url);

// A model of a client of `clientMembers` (influx(url), telegraf(url), more
// members after a comma) whose write request has `records` measurements "m0",
// "m1", ... and `requestMembers`, each followed by a comma. Not prepared.
std::unique_ptr<StaticModel> loopbackModel(const std::string& clientMembers, int records = 1,
                                           const std::string& requestMembers = "");

// The same, prepared.
std::unique_ptr<StaticModel> preparedLoopbackModel(const std::string& clientMembers, int records = 1,
                                                   const std::string& requestMembers = "");

}  // namespace testing_support
