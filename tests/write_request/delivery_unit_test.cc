// Delivery against a stand-in for the transfer that answers as scripted and
// keeps every body as it was posted: what a post carries, how kept batches
// drain, how a post refused as too large is taken apart, and what is kept,
// posted and dropped.
#include "delivery/delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delivery_support.h"
#include "gunzip.h"
#include "named_rows.h"

namespace {

using namespace brimlet::plugins::influxDbClient;
using testing_support::deliveryOptions;
using testing_support::Notices;
using testing_support::PrintTo;

// Answers with the scripted statuses in turn (then 204), 0 meaning a refused
// connection; or, with a size limit, 413 for every body whose text is larger.
class ScriptedServer : public BodyPoster {
 public:
  PostAnswer post(const std::string& body) override {
    bodies.push_back(body);
    PostAnswer answer;
    std::string text = testing_support::gunzipMembers(body).value_or("(not gzip)");
    texts.push_back(text);
    int status = 204;
    if (!statuses.empty()) {
      status = statuses.front();
      statuses.pop_front();
    } else if (limit && text.size() > *limit) {
      status = 413;
    } else if (rejects && text.find(" v=bad") != std::string::npos) {
      // As InfluxDB 3 answers: one bad line refuses the whole request.
      status = 400;
      answer.head = R"({"code":"invalid","message":"parsing failed for write_lp endpoint"})";
    } else if (partial && text.find(" v=bad") != std::string::npos) {
      // As InfluxDB 1.x answers: the good lines are stored.
      std::size_t bad = 0;
      for (std::size_t at = text.find(" v=bad"); at != std::string::npos; at = text.find(" v=bad", at + 1)) ++bad;
      status = 400;
      answer.head = R"({"error":"partial write: field type conflict: input field \"v\" on measurement \"m0\" is type )"
                    R"(string, already exists as type integer dropped=)" +
                    std::to_string(bad) + R"("})";
    }
    if (status == 0) {
      answer = PostAnswer::noAnswer("Couldn't connect to server");
      return answer;
    }
    answer.excerpt = answer.head;
    answer.status = status;
    if (status == 429 || status == 503) answer.retryAfter = retryAfter;
    return answer;
  }

  std::deque<int> statuses;
  std::optional<std::size_t> limit;       // of line text per post
  std::optional<std::string> retryAfter;  // with 429 and 503
  bool rejects = false;                   // a request with a bad line, whole
  bool partial = false;                   // only its bad lines
  std::vector<std::string> bodies;
  std::vector<std::string> texts;
};

constexpr std::int64_t second = 1000000000;

using testing_support::lines;

struct Fixture {
  explicit Fixture(std::optional<Retention> retention, bool isolateRejectedLines = false,
                   std::string statisticsHead = "") {
    delivery.configure(deliveryOptions(std::move(retention), std::move(statisticsHead), isolateRejectedLines));
    delivery.prepare(endpoint);
    delivery.postThrough(server);
  }
  // One run's batch of `count` lines; the run's failure, if any.
  std::optional<std::string> run(int at, int count) { return runOf(at, lines(at, count)); }
  // One run's batch of `text`, whole lines.
  std::optional<std::string> runOf(int at, const std::string& text) {
    int count = 0;
    for (char c : text) count += c == '\n';
    for (int i = 0; i < count; ++i) delivery.countWritten();
    return delivery.deliver(text, static_cast<std::uint64_t>(count), at * second, at * second,
                            std::to_string(at) + "000000000");
  }
  Endpoint endpoint = testing_support::standInEndpoint();
  ScriptedServer server;
  Delivery delivery;
};

Retention keepAll(std::size_t postBytes = 8 * 1024 * 1024) {
  Retention retention;
  retention.bytes = 100000000;
  retention.nanoseconds = 3600 * second;
  retention.postBytes = postBytes;
  return retention;
}

TEST(Delivery, AFailedBatchIsPostedLaterAsTheSameBytesNotCompressedAgain) {
  Fixture fixture(keepAll());
  fixture.server.statuses = {503};
  EXPECT_TRUE(fixture.run(1, 3).has_value());
  ASSERT_TRUE(fixture.run(2, 3) == std::nullopt);
  ASSERT_EQ(fixture.server.bodies.size(), 2u);
  const std::string& first = fixture.server.bodies[0];
  EXPECT_EQ(fixture.server.bodies[1].substr(0, first.size()), first) << "the kept member goes out as made";
  EXPECT_EQ(fixture.server.texts[1], lines(1, 3) + lines(2, 3));
  EXPECT_EQ(fixture.delivery.counts().linesPosted, 6u);
  EXPECT_TRUE(fixture.delivery.kept().empty());
}

TEST(Delivery, KeptBatchesDrainOldestFirstInPostsOfBoundedText) {
  // Ten runs of 50 lines (about 1 kB each) kept, then posts of at most 2 kB:
  // two batches a post.
  Fixture fixture(keepAll(2048));
  for (int at = 1; at <= 10; ++at) {
    fixture.server.statuses = {0};
    EXPECT_TRUE(fixture.run(at, 50).has_value());
  }
  const std::size_t failed = fixture.server.bodies.size();
  EXPECT_EQ(fixture.delivery.kept().lines(), 500u);
  // The run comes 10 s after the last: half of that is time enough to drain.
  EXPECT_EQ(fixture.run(20, 50), std::nullopt);
  std::string all;
  for (std::size_t i = failed; i < fixture.server.texts.size(); ++i) {
    EXPECT_LE(fixture.server.texts[i].size(), 2048u) << "post " << i;
    all += fixture.server.texts[i];
  }
  std::string expected;
  for (int at = 1; at <= 10; ++at) expected += lines(at, 50);
  EXPECT_EQ(all, expected + lines(20, 50)) << "every line once, oldest first";
  // Batches of about 1 kB, two to a post where they fit in 2 kB (the tenth
  // run's lines are longer): seven posts for eleven batches.
  EXPECT_EQ(fixture.server.bodies.size() - failed, 7u);
  EXPECT_TRUE(fixture.delivery.kept().empty());
}

using testing_support::statisticsIn;

TEST(Delivery, ADrainOfManyPostsCarriesOneStatisticsLineThatAccountsForEveryLine) {
  Fixture fixture(keepAll(2048), false, "d ");
  for (int at = 1; at <= 10; ++at) {
    fixture.server.statuses = {0};
    EXPECT_TRUE(fixture.run(at, 50).has_value());
  }
  const std::size_t failed = fixture.server.texts.size();
  EXPECT_EQ(fixture.run(20, 50), std::nullopt);
  std::vector<std::map<std::string, std::uint64_t>> lines;
  for (std::size_t i = failed; i < fixture.server.texts.size(); ++i) {
    auto found = statisticsIn(fixture.server.texts[i]);
    EXPECT_TRUE(found.empty() || i + 1 == fixture.server.texts.size()) << "post " << i << " is not the run's last";
    lines.insert(lines.end(), found.begin(), found.end());
  }
  ASSERT_EQ(lines.size(), 1u) << "one statistics line a run";
  auto& counts = lines[0];
  // Just before the last post, which carries the run's own 50 lines.
  EXPECT_EQ(counts["lines_written"], counts["lines_posted"] + counts["lines_dropped"] + counts["lines_retained"] + 50)
      << "every line accounted for";
  EXPECT_EQ(counts["lines_written"], 550u);
}

TEST(Delivery, ARunWithNoTimeToSpareStillPostsOnce) {
  Fixture fixture(keepAll(2048));
  fixture.server.statuses = {0, 0, 0};
  for (int at = 1; at <= 3; ++at) EXPECT_TRUE(fixture.run(at, 50).has_value());
  const std::size_t failed = fixture.server.bodies.size();
  // The same run time again: no time since the last batch, one post only.
  EXPECT_EQ(fixture.run(3, 50), std::nullopt);
  EXPECT_EQ(fixture.server.bodies.size() - failed, 1u);
  EXPECT_EQ(fixture.server.texts.back(), lines(1, 50) + lines(2, 50));
  EXPECT_EQ(fixture.delivery.kept().lines(), 100u);
}

struct SplitCase {
  const char* name;
  bool retain;
  std::size_t limit;      // the server's, in bytes of text
  int lines;              // in the refused batch
  std::uint64_t posted;   // lines, in the end
  std::uint64_t dropped;  // lines refused alone
  bool fails;             // the run reports the 413
};

class TooLargeAnswer : public testing::TestWithParam<SplitCase> {};

TEST_P(TooLargeAnswer, SplitsThePostInHalvesUntilThePartsFit) {
  const auto& row = GetParam();
  Fixture fixture(row.retain ? std::optional<Retention>(keepAll()) : std::nullopt);
  fixture.server.limit = row.limit;
  std::optional<std::string> failure = fixture.run(1, row.lines);
  EXPECT_EQ(failure.has_value(), row.fails) << failure.value_or("");
  if (failure) {
    EXPECT_EQ(*failure, "InfluxDB server http://127.0.0.1:9 returned HTTP response code 413");
  }
  EXPECT_EQ(fixture.delivery.counts().linesPosted, row.posted);
  EXPECT_EQ(fixture.delivery.counts().linesDropped, row.dropped);
  EXPECT_TRUE(fixture.delivery.kept().empty());
  std::string landed;
  for (std::size_t i = 0; i < fixture.server.texts.size(); ++i)
    if (fixture.server.texts[i].size() <= row.limit) landed += fixture.server.texts[i];
  if (row.dropped == 0) {
    EXPECT_EQ(landed, lines(1, row.lines)) << "every line once, in order";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TooLargeAnswer,
                         testing::Values(SplitCase{"HalvesFit", false, 400, 30, 30, 0, false},
                                         SplitCase{"QuartersFit", false, 200, 30, 30, 0, false},
                                         SplitCase{"HalvesFitWithRetain", true, 400, 30, 30, 0, false},
                                         SplitCase{"ALineThatNeverFitsIsDroppedAlone", false, 5, 1, 0, 1, true}),
                         [](const auto& instance) { return instance.param.name; });

TEST(Delivery, TakingARefusedPostApartIsBoundedPerRun) {
  // Every post refused: the parts run out after the extra posts a run may
  // make; what is left is kept, not lost.
  Fixture fixture(keepAll());
  fixture.server.limit = 0;
  EXPECT_TRUE(fixture.run(1, 1000).has_value());
  EXPECT_EQ(fixture.server.bodies.size(), 1u + Delivery::extraPostsPerRun);
  const auto& counts = fixture.delivery.counts();
  EXPECT_EQ(counts.linesPosted, 0u);
  EXPECT_GT(counts.linesDropped, 0u);
  EXPECT_EQ(counts.linesDropped + fixture.delivery.kept().lines(), 1000u) << "every line accounted for";
}

// Ten lines of which those at `bad` carry a string where the server holds
// integers.
std::string linesWithBadAt(std::vector<int> bad) {
  std::string text;
  for (int i = 0; i < 10; ++i) {
    bool isBad = std::find(bad.begin(), bad.end(), i) != bad.end();
    text += 'm';
    text += std::to_string(i) + (isBad ? " v=bad" : " v=1i") + " 1000000000\n";
  }
  return text;
}

struct RejectCase {
  const char* name;
  bool retain;
  bool isolate;
  bool partial;          // the server stores the good lines itself
  std::vector<int> bad;  // of ten lines
  std::uint64_t posted;
  std::uint64_t dropped;
  std::size_t posts;
};

class RejectedLines : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectedLines, AreCountedAsTheServerTreatedThem) {
  const auto& row = GetParam();
  Fixture fixture(row.retain ? std::optional<Retention>(keepAll()) : std::nullopt, row.isolate);
  fixture.server.rejects = !row.partial;
  fixture.server.partial = row.partial;
  std::optional<std::string> failure = fixture.runOf(1, linesWithBadAt(row.bad));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->rfind("InfluxDB server http://127.0.0.1:9 returned HTTP response code 400: ", 0), 0u) << *failure;
  EXPECT_EQ(fixture.delivery.counts().linesPosted, row.posted);
  EXPECT_EQ(fixture.delivery.counts().linesDropped, row.dropped);
  EXPECT_EQ(fixture.server.bodies.size(), row.posts);
  EXPECT_TRUE(fixture.delivery.kept().empty()) << "a refused line is never resent";
  if (row.isolate && !row.partial) {
    // What landed: every good line, once, in order.
    std::string landed;
    for (const std::string& text : fixture.server.texts)
      if (text.find(" v=bad") == std::string::npos) landed += text;
    std::string good;
    for (int i = 0; i < 10; ++i)
      if (std::find(row.bad.begin(), row.bad.end(), i) == row.bad.end()) {
        good += 'm';
        good += std::to_string(i) + " v=1i 1000000000\n";
      }
    EXPECT_EQ(landed, good);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RejectedLines,
                         testing::Values(
                             // A partial write: the server stored the rest, so only its dropped
                             // lines are lost, and no extra post is made.
                             RejectCase{"PartialWriteCountsOnlyTheDropped", false, false, true, {3}, 9, 1, 1},
                             RejectCase{"PartialWriteWithRetainKeepsNothing", true, false, true, {3, 7}, 8, 2, 1},
                             RejectCase{"PartialWriteIsNotTakenApart", false, true, true, {3}, 9, 1, 1},
                             // A whole request refused for one line: lost whole unless isolated.
                             RejectCase{"RefusedWholeWithoutIsolation", false, false, false, {3}, 0, 10, 1},
                             RejectCase{"IsolationLandsEveryOtherLine", false, true, false, {3}, 9, 1, 9},
                             RejectCase{"IsolationOfTwoLines", true, true, false, {0, 9}, 8, 2, 13}),
                         [](const auto& instance) { return instance.param.name; });

TEST(Delivery, IsolationIsBoundedPerRunAndAccountsForEveryLine) {
  // Every other line of a thousand refused: the extra posts run out long
  // before each stands alone; what is left is dropped, as without isolation.
  Fixture fixture(std::nullopt, true);
  fixture.server.rejects = true;
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    text += 'm';
    text += std::to_string(i) + (i % 2 ? " v=bad" : " v=1i") + " 1000000000\n";
  }
  EXPECT_TRUE(fixture.runOf(1, text).has_value());
  EXPECT_EQ(fixture.server.bodies.size(), 1u + Delivery::extraPostsPerRun);
  const auto& counts = fixture.delivery.counts();
  EXPECT_EQ(counts.linesPosted + counts.linesDropped, 1000u);
}

TEST(Delivery, APartialWriteOnOnePartStillPostsTheOtherParts) {
  // Eight lines too large together; the first half holds a line the server
  // drops from a partial write. The second half must still go.
  Fixture fixture(keepAll());
  fixture.server.limit = 100;
  fixture.server.partial = true;
  std::string text;
  for (int i = 0; i < 8; ++i) {
    text += 'm';
    text += std::to_string(i) + (i == 1 ? " v=bad" : " v=1i") + " 1000000000\n";
  }
  ASSERT_GT(text.size(), 100u);
  std::optional<std::string> failure = fixture.runOf(1, text);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->rfind("InfluxDB server http://127.0.0.1:9 returned HTTP response code 400: ", 0), 0u) << *failure;
  ASSERT_EQ(fixture.server.texts.size(), 3u) << "the whole, then both halves";
  EXPECT_EQ(fixture.server.texts[1] + fixture.server.texts[2], text);
  EXPECT_EQ(fixture.delivery.counts().linesPosted, 7u);
  EXPECT_EQ(fixture.delivery.counts().linesDropped, 1u) << "one line refused, not the parts after it";
  EXPECT_TRUE(fixture.delivery.kept().empty());
}

TEST(Delivery, RefusedLinesLeftWhenTheExtraPostsRunOutStayApartUntilIsolated) {
  // Two early runs hold many lines the server refuses whole; isolating them
  // takes more posts than one run has. What is left stays apart and shrinks
  // run by run instead of growing with every later batch: every later line
  // lands once, and every refused line is dropped alone.
  Fixture fixture(keepAll(), true);
  fixture.server.rejects = true;
  auto withBad = [](int run) {
    std::string text;
    for (int i = 0; i < 60; ++i) {
      text += 'b';
      text += std::to_string(i) + (i % 3 == 0 ? " v=bad " : " v=1i ") + std::to_string(run) + "000000000\n";
    }
    return text;
  };
  EXPECT_TRUE(fixture.runOf(1, withBad(1)).has_value());
  EXPECT_TRUE(fixture.runOf(2, withBad(2)).has_value());
  std::string later;
  for (int at = 3; at <= 40; ++at) {
    later += lines(at, 2);
    fixture.run(at, 2);
  }
  // The later runs' lines (named m...) in the posts the server took.
  std::string landed;
  for (const std::string& text : fixture.server.texts) {
    if (text.find(" v=bad") != std::string::npos) continue;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at) + 1;
      if (text[at] == 'm') landed += text.substr(at, end - at);
      at = end;
    }
  }
  EXPECT_EQ(landed, later) << "every later line once, in order";
  const auto& counts = fixture.delivery.counts();
  EXPECT_TRUE(fixture.delivery.kept().empty()) << "the refused lines were isolated in the end";
  EXPECT_EQ(counts.linesDropped, 40u) << "each refused line dropped alone, none kept";
  EXPECT_EQ(counts.linesPosted + counts.linesDropped, 120u + 38u * 2u);
}

TEST(Delivery, APauseIsSaidWhenItStartsAndWhenItEndsWithWhatItHeldBack) {
  for (bool retain : {false, true}) {
    Notices notices;
    Fixture fixture(retain ? std::optional<Retention>(keepAll()) : std::nullopt);
    fixture.server.statuses = {503};
    fixture.server.retryAfter = "60";
    EXPECT_TRUE(fixture.run(100, 2).has_value());
    EXPECT_EQ(fixture.run(120, 2), std::nullopt) << "held back, no failure";
    EXPECT_EQ(fixture.run(160, 2), std::nullopt);
    const std::string heldBack = retain ? "; 2 lines held back during it are kept" : "; 2 lines were dropped during it";
    EXPECT_EQ(notices.said,
              (std::vector<std::string>{"db/fast: the server asked for a pause of 60 s (Retry-After); no posts until "
                                        "1970-01-01T00:02:40Z, lines are " +
                                            std::string(retain ? "kept" : "dropped") + " meanwhile",
                                        "db/fast: the pause the server asked for is over; posting again" + heldBack}))
        << (retain ? "with" : "without") << " retain";
  }
}

TEST(Delivery, WithoutRetainAPostIsOneMemberOfTheLinesAndTheStatistics) {
  const Endpoint endpoint = testing_support::standInEndpoint();
  ScriptedServer server;
  Delivery delivery;
  delivery.configure(deliveryOptions(std::nullopt, "d,host=h "));
  delivery.prepare(endpoint);
  delivery.postThrough(server);
  delivery.countWritten();
  ASSERT_EQ(delivery.deliver("m v=1i 1\n", 1, 1, 1, "1"), std::nullopt);
  ASSERT_EQ(server.bodies.size(), 1u);
  EXPECT_EQ(testing_support::gunzip(server.bodies[0]),
            "m v=1i 1\nd,host=h lines_written=1i,lines_posted=0i,lines_dropped=0i,lines_retained=0i,"
            "bytes_retained=0i,posts=0i,posts_failed=0i,last_status=0i 1\n")
      << "a single member: gunzip fails on anything after it";
}

}  // namespace
