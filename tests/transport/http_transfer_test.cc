// The transfer's setup as libcurl takes it: a setting libcurl refuses fails
// the setup, located by the option's name, and leaves no half-set transfer.
#include "transport/http_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "named_rows.h"
#include "thrown.h"

namespace {

using namespace brimlet::plugins::influxDbClient;
using testing_support::messageOf;
using testing_support::PrintTo;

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

// An answer's body as libcurl hands it over: in pieces of `piece` bytes.
AnswerBody received(std::string_view body, std::size_t piece) {
  AnswerBody kept;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    std::string part(body.substr(at, piece));
    EXPECT_EQ(appendResponseData(part.data(), 1, part.size(), &kept), part.size());
  }
  return kept;
}

// The sizes libcurl's pieces come in: byte by byte, small, as large as the
// head or the tail, larger than both, all at once.
std::vector<std::size_t> piecesFor(std::size_t size) { return {1, 100, 8192, 20000, std::max<std::size_t>(size, 1)}; }

class KeptAnswer : public testing::TestWithParam<std::size_t> {};

TEST_P(KeptAnswer, KeepsTheFirstAndLastBytesBoundedAndCountsWhatWentBetween) {
  std::string body;
  for (std::size_t at = 0; body.size() < GetParam(); ++at) body.push_back(static_cast<char>('a' + at % 23));
  const std::size_t head = std::min(body.size(), AnswerBody::headLimit);
  const std::size_t tail = std::min(body.size() - head, AnswerBody::tailLimit);
  for (std::size_t piece : piecesFor(body.size())) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    AnswerBody kept = received(body, piece);
    EXPECT_EQ(kept.head, body.substr(0, head));
    EXPECT_EQ(kept.tail, body.substr(body.size() - tail));
    EXPECT_EQ(kept.unkept, body.size() - head - tail);
    PostAnswer answer = std::move(kept).answer(400);
    EXPECT_EQ(answer.head.size() + answer.unkept + answer.tail.size(), body.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeptAnswer,
                         testing::Values(0u, 1u, 8191u, 8192u, 8193u, 12000u, 16384u, 16385u, 50000u));

// A message padded with `filler` until the next text starts at byte `at`.
std::string padded(std::string text, std::size_t at, char filler = 'x') {
  text.resize(std::max(text.size(), at), filler);
  return text;
}

struct AnswerCase {
  const char* name;
  long status;
  std::string body;
  std::optional<std::uint64_t> dropped;
};

class AnswerDropped : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerDropped, CountsWhatTheWholeAnswerSaysHowEverItArrives) {
  for (std::size_t piece : piecesFor(GetParam().body.size())) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    PostAnswer answer = received(GetParam().body, piece).answer(GetParam().status);
    EXPECT_EQ(answer.partialWriteDropped(), GetParam().dropped);
  }
}

const std::string parseError = R"({"error":"partial write: unable to parse 'm0,host=a v=1x 1700000000000000000': )";

INSTANTIATE_TEST_SUITE_P(
    Table, AnswerDropped,
    testing::Values(
        AnswerCase{"Version2", 422,
                   R"({"code":"unprocessable entity","message":"failure writing points to database: partial )"
                   R"(write: field type conflict: ... dropped=3"})",
                   3},
        AnswerCase{"Version1WithDatabase", 400,
                   R"({"error":"partial write: field type conflict: ... dropped=12 for database: plant for )"
                   R"(retention policy: autogen"})",
                   12},
        AnswerCase{"NotAPartialWrite", 400, R"({"code":"invalid","message":"parsing failed for write_lp endpoint"})",
                   std::nullopt},
        // Past 16 kB the middle is not kept: the count comes from the end,
        // not from the echoed tag value near the start.
        AnswerCase{"EchoedDroppedAndTheCountPast16kB", 400,
                   padded(R"({"error":"partial write: max-values-per-tag limit exceeded (100000/100000): )"
                          R"(measurement=\"m0\" tag=\"note\" value=\"dropped=4000)",
                          40000) +
                       R"(\" dropped=1"})",
                   1},
        // Between 8 and 16 kB head and tail are the whole body: text that
        // spans the seam between them is read once, whole.
        AnswerCase{
            "CountAcrossTheSeam", 400,
            padded(R"({"error":"partial write: field type conflict: input field \"v\" ...)", 8187) + R"( dropped=5"})",
            5},
        AnswerCase{"UnparsableLinesAcrossTheSeam", 400,
                   padded(padded(parseError + "invalid number", 6000) +
                              R"(\nunable to parse 'm0,host=b v=2y 1700000000000000000': invalid number)",
                          8180) +
                       R"(\nunable to parse 'm0,host=c v=3 17x': bad timestamp)" + std::string(3000, ' ') +
                       R"( dropped=0"})",
                   3}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace
