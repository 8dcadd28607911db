// The transfer's setup as libcurl takes it: a setting libcurl refuses fails
// the setup, located by the option's name, and leaves no half-set transfer.
#include "transport/http_transfer.h"

#include <gtest/gtest.h>

#include <string>

#include "thrown.h"

namespace {

using namespace brimlet::plugins::influxDbClient;
using testing_support::messageOf;

// libcurl refuses any text setting over 8,000,000 bytes.
const std::string overLibcurlsLimit(8'000'001, 'x');

struct RefusedCase {
  const char* name;
  void (*apply)(std::string& url, TransferOptions& options);
  const char* option;
};

class RefusedSetting : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSetting, FailsTheSetupAndClosesTheTransfer) {
  std::string url = "http://127.0.0.1:9/telegraf";
  TransferOptions options;
  GetParam().apply(url, options);
  HttpTransfer transfer;
  EXPECT_EQ(messageOf([&] { transfer.open(url, {"Content-Encoding: gzip"}, options); }),
            std::string("Could not initialize InfluxDB write request: curl_easy_setopt(") + GetParam().option +
                ") failed with A libcurl function was given a bad argument");
  EXPECT_FALSE(transfer.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSetting,
    testing::Values(
        RefusedCase{"Url", [](std::string& url, TransferOptions&) { url += "?" + overLibcurlsLimit; }, "CURLOPT_URL"},
        RefusedCase{"Proxy", [](std::string&, TransferOptions& o) { o.proxy = overLibcurlsLimit; }, "CURLOPT_PROXY"},
        RefusedCase{"Password",
                    [](std::string&, TransferOptions& o) {
                      o.username = "user";
                      o.password = overLibcurlsLimit;
                    },
                    "CURLOPT_PASSWORD"}),
    [](const auto& instance) { return instance.param.name; });

TEST(HttpTransfer, AcceptedSetupLeavesTheTransferOpen) {
  HttpTransfer transfer;
  TransferOptions options;
  options.proxy = "";
  options.username = "user";
  options.password = "secret";
  transfer.open("http://127.0.0.1:9/telegraf", {"Content-Encoding: gzip"}, options);
  EXPECT_TRUE(transfer.isOpen());
}

}  // namespace
