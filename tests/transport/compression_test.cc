// The client's "compression" as a server meets it: the exact member each
// choice posts, and a server that reads zlib's posts reading "fast" ones.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "brimlet/process/execution_context.h"
#include "gunzip.h"
#include "loopback_model.h"
#include "named_rows.h"
#include "recording_server.h"
#include "static_plugin.h"
#include "transport/fast_gzip.h"
#include "transport/gzip.h"

namespace {

using testing_support::PrintTo;

using namespace brimlet;
using namespace brimlet::plugins::influxDbClient;
using testing_support::StaticModel;

const process::ExecutionContext run(data::TimePoint(data::Ticks(17000000001234567)));

// A Telegraf client at `url` with `clientMembers`, and one write request
// with `records` measurements "m0", "m1", ... of one int64 attribute, all
// posted in one batch.
std::unique_ptr<StaticModel> prepared(const std::string& url, const std::string& clientMembers, int records) {
  return testing_support::preparedLoopbackModel(testing_support::telegraf(url) + clientMembers, records,
                                                R"("batchSize": {"requests": 1000000},)");
}

std::string linesOf(int records) {
  std::string lines;
  for (int i = 0; i < records; ++i) {
    lines += 'm';
    lines += std::to_string(i);
    lines += " v=7i 1700000000123456700\n";
  }
  return lines;
}

std::string zlibMember(const std::string& lines) { return gzipCompress(lines.data(), lines.size(), -1); }
std::string fastMember(const std::string& lines) { return FastGzip().compress(lines.data(), lines.size()); }

struct PostedMember {
  const char* name;
  const char* clientMembers;
  std::string (*expected)(const std::string& lines);
};

class CompressionChoice : public testing::TestWithParam<PostedMember> {};

TEST_P(CompressionChoice, PostsExactlyItsCompressorsMember) {
  const PostedMember& row = GetParam();
  testing_support::RawBodyListener listener;
  auto model = prepared(listener.url(), row.clientMembers, 300);
  model->request("db/fast").send(run);
  auto bodies = listener.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(testing_support::gunzip(bodies[0]), linesOf(300));
  EXPECT_EQ(bodies[0], row.expected(linesOf(300)));
}

INSTANTIATE_TEST_SUITE_P(Table, CompressionChoice,
                         testing::Values(PostedMember{"WithoutTheKeyZlibAsAlways", "", zlibMember},
                                         PostedMember{"Zlib", R"(, "compression": "zlib")", zlibMember},
                                         PostedMember{"Fast", R"(, "compression": "fast")", fastMember}),
                         [](const auto& instance) { return instance.param.name; });

TEST(FastCompression, IsReadByAServerThatReadsGzipPosts) {
  testing_support::RecordingServer server;
  auto model = prepared(server.url(), R"(, "compression": "fast")", 5000);
  model->request("db/fast").send(run);
  model->request("db/fast").send(run);  // the compressor serves every post
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Content-Encoding"), "gzip");
    EXPECT_EQ(request.body, linesOf(5000));  // decompressed by the server
  }
}

}  // namespace
