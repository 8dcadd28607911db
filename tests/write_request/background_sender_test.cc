// Delivery with "postInBackground": runs hand their batches to the sender and
// return while its posts hang; the order of posts with and without
// liveFirst; what a run reports of posts settled since the previous one; the
// bound on what waits; the statistics line; and a stop, whose queue goes to
// the spool. The server is a stand-in that holds each post until the test
// lets it answer, so that every test knows what is in flight.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "delivery/delivery.h"
#include "delivery_support.h"
#include "gunzip.h"
#include "memory_disk.h"
#include "named_rows.h"
#include "write_request_probe.h"

namespace {

using namespace brimlet::plugins::influxDbClient;
using testing_support::deliveryOptions;
using testing_support::PrintTo;

// Holds every post until the test lets it through; answers with the
// scripted statuses in turn (then 204), 0 meaning a refused connection.
class GatedServer : public BodyPoster {
 public:
  PostAnswer post(const std::string& body) override {
    std::unique_lock lock(mutex);
    texts.push_back(testing_support::gunzipMembers(body).value_or("(not gzip)"));
    const std::size_t number = texts.size();
    changed.notify_all();
    changed.wait(lock, [&] { return open || let >= number; });
    int status = 204;
    if (!statuses.empty()) {
      status = statuses.front();
      statuses.pop_front();
    }
    ++answered;
    changed.notify_all();
    if (status == 0) return PostAnswer::noAnswer("Couldn't connect to server");
    PostAnswer answer;
    answer.status = status;
    return answer;
  }

  // Lets posts through up to the `count`th in all.
  void letThrough(std::size_t count) {
    std::lock_guard lock(mutex);
    let = count;
    changed.notify_all();
  }
  // Lets every post through, now and from now on.
  void openUp() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  // Waits until `count` posts have arrived, and `answeredCount` have been
  // answered.
  void waitFor(std::size_t count, std::size_t answeredCount = 0) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return texts.size() >= count && answered >= answeredCount; });
  }
  void script(std::deque<int> answers) {
    std::lock_guard lock(mutex);
    statuses = std::move(answers);
  }
  std::vector<std::string> posted() {
    std::lock_guard lock(mutex);
    return texts;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<int> statuses;
  std::vector<std::string> texts;
  std::size_t let = 0;
  std::size_t answered = 0;
  bool open = false;
};

constexpr std::int64_t second = 1000000000;

using testing_support::lines;

Retention keepAll(std::size_t bytes = 100000000) {
  Retention retention;
  retention.bytes = bytes;
  retention.nanoseconds = 3600 * second;
  return retention;
}

struct Fixture {
  explicit Fixture(Retention retention, bool liveFirst = false, std::string statisticsHead = "") {
    DeliveryOptions options = deliveryOptions(std::move(retention), std::move(statisticsHead));
    options.postInBackground = true;
    options.liveFirst = liveFirst;
    delivery.configure(std::move(options));
    delivery.prepare(endpoint);
    delivery.postThrough(server);
  }
  ~Fixture() { server.openUp(); }  // a post still held would keep the sender from stopping
  // One run's batch of `count` lines handed over; the run's failure, if any.
  std::optional<std::string> run(int at, int count) {
    for (int i = 0; i < count; ++i) delivery.countWritten();
    if (auto failure = delivery.deliver(lines(at, count), static_cast<std::uint64_t>(count), at * second, at * second,
                                        std::to_string(at) + "000000000"))
      return failure;
    return delivery.settledFailures();
  }
  Endpoint endpoint = testing_support::standInEndpoint();
  GatedServer server;
  Delivery delivery;
};

TEST(BackgroundSender, RunsHandTheirBatchesOverWhileAPostHangsAndEveryLineGoesOnceInOrder) {
  Fixture fixture(keepAll());
  // The first post hangs; nine more runs return all the same.
  EXPECT_EQ(fixture.run(1, 3), std::nullopt);
  fixture.server.waitFor(1);
  for (int at = 2; at <= 10; ++at) EXPECT_EQ(fixture.run(at, 3), std::nullopt) << "run " << at;
  fixture.server.openUp();
  fixture.server.waitFor(2, 2);  // the nine that waited, in one post
  EXPECT_EQ(fixture.delivery.stopSending(), std::nullopt);
  std::string all;
  for (const std::string& text : fixture.server.posted()) all += text;
  std::string expected;
  for (int at = 1; at <= 10; ++at) expected += lines(at, 3);
  EXPECT_EQ(all, expected);
  EXPECT_EQ(fixture.delivery.counts().linesWritten, 30u);
  EXPECT_EQ(fixture.delivery.counts().linesPosted, 30u);
  EXPECT_TRUE(fixture.delivery.kept().empty());
}

TEST(BackgroundSender, ARunReportsThePostsThatFailedSinceThePreviousRunWithWhatBecameOfTheirLines) {
  Fixture fixture(keepAll());
  fixture.server.script({0, 0, 0, 0});
  const std::string refused = "could not send InfluxDB write request to http://127.0.0.1:9: Couldn't connect to server";
  auto hand = [&](int at) { fixture.delivery.deliver(lines(at, 3), 3, at * second, at * second, "0"); };
  // A post is settled (and its failure noted) once the sender has made
  // the next one, which each test step holds.
  hand(1);
  fixture.server.waitFor(1);
  fixture.server.letThrough(1);
  hand(2);
  fixture.server.waitFor(2);
  EXPECT_EQ(fixture.delivery.settledFailures(), refused + "; 3 lines kept (1 kB kept in all)");
  EXPECT_EQ(fixture.delivery.settledFailures(), std::nullopt) << "said once";
  // Two posts fail before a run asks: the first one's message, and how
  // many more failed.
  fixture.server.letThrough(2);
  hand(3);
  fixture.server.waitFor(3);
  fixture.server.letThrough(3);
  hand(4);
  fixture.server.waitFor(4);
  EXPECT_EQ(fixture.delivery.settledFailures(), refused + "; 6 lines kept (1 kB kept in all) (and 1 more post failed)");
  // A post that fails after the last run is the stop's to say.
  fixture.server.letThrough(4);
  EXPECT_EQ(fixture.delivery.stopSending(), refused + "; 12 lines kept (1 kB kept in all)");
  EXPECT_EQ(fixture.delivery.kept().lines(), 12u);
  EXPECT_EQ(fixture.server.posted().size(), 4u);
}

struct OrderCase {
  const char* name;
  bool liveFirst;
  // The runs whose lines each post after the outage carries, in order.
  std::vector<std::vector<int>> posts;
};

class PostOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(PostOrder, AfterAnOutageFollowsLiveFirst) {
  // Runs 1-4 are kept through an outage, one failed post each. Then the
  // server is back and run 5 hands its batch over.
  Retention retention = keepAll();
  retention.postBytes = 2 * lines(1, 10).size();  // two runs a post
  Fixture fixture(retention, GetParam().liveFirst);
  fixture.server.script({0, 0, 0, 0});
  fixture.server.openUp();
  for (int at = 1; at <= 4; ++at) {
    fixture.run(at, 10);
    fixture.server.waitFor(static_cast<std::size_t>(at), static_cast<std::size_t>(at));
  }
  fixture.run(5, 10);
  const std::size_t total = 4 + GetParam().posts.size();
  fixture.server.waitFor(total, total);
  fixture.delivery.stopSending();  // run 4's failure, unless run 5 has said it
  std::vector<std::string> posted = fixture.server.posted();
  ASSERT_EQ(posted.size(), total);
  for (std::size_t i = 0; i < GetParam().posts.size(); ++i) {
    std::string expected;
    for (int at : GetParam().posts[i]) expected += lines(at, 10);
    EXPECT_EQ(posted[4 + i], expected) << "post " << i << " after the outage";
  }
  EXPECT_EQ(fixture.delivery.counts().linesPosted, 50u);
  EXPECT_TRUE(fixture.delivery.kept().empty());
}

INSTANTIATE_TEST_SUITE_P(BackgroundSender, PostOrder,
                         testing::Values(OrderCase{"OldestFirst", false, {{1, 2}, {3, 4}, {5}}},
                                         OrderCase{"LiveFirst", true, {{5}, {1, 2}, {3, 4}}}),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(BackgroundSender, BatchesBeyondTheBoundWhileAPostHangsAreRefusedAndCounted) {
  // Room for two batches of 10 lines beside the one in flight.
  Fixture fixture(keepAll(2 * lines(1, 10).size()));
  EXPECT_EQ(fixture.run(1, 10), std::nullopt);
  fixture.server.waitFor(1);  // taken, in flight
  EXPECT_EQ(fixture.run(2, 10), std::nullopt);
  EXPECT_EQ(fixture.run(3, 10), std::nullopt);
  std::optional<std::string> refused = fixture.run(4, 10);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, "the batches waiting for the post in flight to http://127.0.0.1:9/telegraf hold " +
                          std::to_string(2 * lines(1, 10).size()) + " bytes of lines already; 10 lines dropped");
  fixture.server.openUp();
  fixture.server.waitFor(2, 2);
  fixture.delivery.stopSending();
  const DeliveryCounts& counts = fixture.delivery.counts();
  EXPECT_EQ(counts.linesWritten, 40u);
  EXPECT_EQ(counts.linesDropped, 10u);
  EXPECT_EQ(counts.linesPosted, 30u);
}

// The times of the statistics lines ("d lines_written=...") in `text`, and
// whether each line accounts for every line written.
std::vector<std::string> statisticsTimes(const std::string& text, bool& accounted) {
  std::vector<std::string> times;
  for (auto& fields : testing_support::statisticsIn(text)) {
    // The post's own lines are the others in its text.
    std::uint64_t own = 0;
    for (char c : text) own += c == '\n';
    own -= 1;
    if (fields["lines_written"] != fields["lines_posted"] + fields["lines_dropped"] + fields["lines_retained"] + own)
      accounted = false;
    times.push_back(std::to_string(fields["time"]));
  }
  return times;
}

TEST(BackgroundSender, APostCarriesTheStatisticsLineOfTheLatestRunItIsTheFirstToFollow) {
  Fixture fixture(keepAll(), false, "d ");
  fixture.run(1, 3);
  fixture.server.waitFor(1);  // run 1's post hangs while runs 2-4 hand theirs over
  fixture.run(2, 3);
  fixture.run(3, 3);
  fixture.run(4, 3);
  fixture.server.openUp();
  fixture.server.waitFor(2, 2);
  fixture.run(5, 3);
  fixture.server.waitFor(3, 3);
  fixture.delivery.stopSending();
  std::vector<std::string> times;
  bool accounted = true;
  for (const std::string& text : fixture.server.posted()) {
    std::vector<std::string> found = statisticsTimes(text, accounted);
    EXPECT_EQ(found.size(), 1u) << text;
    times.insert(times.end(), found.begin(), found.end());
  }
  EXPECT_EQ(times, (std::vector<std::string>{"1000000000", "4000000000", "5000000000"}));
  EXPECT_TRUE(accounted) << "every line accounted for at every post";
}

TEST(BackgroundSender, AStopFinishesThePostInFlightAndSpoolsWhatWaitedForTheNextStart) {
  testing_support::MemoryDisk disk;
  {
    testing_support::Notices notices;
    Fixture fixture(testing_support::retentionOn(disk, 100000000, 3600 * second, 8 * 1024 * 1024));
    fixture.server.script({0});
    fixture.run(1, 3);
    fixture.server.waitFor(1);  // in flight; it will fail
    fixture.run(2, 3);
    fixture.run(3, 3);
    // The stop waits for the post in flight, and starts no other.
    std::thread stopping([&] { fixture.delivery.stop({}, 0, 0, 0); });
    while (!WriteRequestProbe::stopping(fixture.delivery)) std::this_thread::yield();
    fixture.server.letThrough(1);
    stopping.join();
    EXPECT_EQ(fixture.server.posted().size(), 1u) << "no post after the stop";
    // No run is left to report the post that failed: the stop says it.
    EXPECT_EQ(notices.said, (std::vector<std::string>{
                                "db/fast: could not send InfluxDB write request to http://127.0.0.1:9: Couldn't "
                                "connect to server; 3 lines kept (1 kB kept in all) after the last run",
                                "db/fast: 9 lines stay in the spool"}));
  }
  // The next start finds every line in the spool, in order.
  testing_support::Notices notices;
  Endpoint endpoint = testing_support::standInEndpoint();
  GatedServer server;
  server.openUp();
  Delivery delivery;
  delivery.configure(
      deliveryOptions(testing_support::retentionOn(disk, 100000000, 3600 * second, 8 * 1024 * 1024), ""));
  delivery.prepare(endpoint);
  delivery.postThrough(server);
  EXPECT_EQ(delivery.counts().linesRecovered, 9u);
  EXPECT_EQ(delivery.deliver(lines(4, 3), 3, 4 * second, 4 * second, "4000000000"), std::nullopt);
  ASSERT_EQ(server.posted().size(), 1u);
  EXPECT_EQ(server.posted()[0], lines(1, 3) + lines(2, 3) + lines(3, 3) + lines(4, 3));
}

}  // namespace

namespace {

TEST(BackgroundSender, ASecondPrepareStopsTheSenderKeepingWhatWaitedAndTheNextRunStartsIt) {
  Fixture fixture(keepAll());
  fixture.run(1, 3);
  fixture.server.waitFor(1);  // in flight
  fixture.run(2, 3);          // waits for the sender
  std::thread preparing([&] { fixture.delivery.prepare(fixture.endpoint); });
  while (!WriteRequestProbe::stopping(fixture.delivery)) std::this_thread::yield();
  fixture.server.letThrough(1);
  preparing.join();
  EXPECT_EQ(fixture.delivery.kept().lines(), 3u) << "run 2's batch, kept";
  EXPECT_EQ(fixture.server.posted().size(), 1u);
  // The next run starts the sender again: the kept batch goes first, alone
  // when the sender posts it before the run has handed its own over.
  EXPECT_EQ(fixture.run(3, 3), std::nullopt);
  fixture.server.waitFor(2);
  fixture.server.letThrough(3);
  const bool alone = fixture.server.posted()[1] == lines(2, 3);
  fixture.server.waitFor(alone ? 3 : 2, alone ? 3 : 2);
  fixture.delivery.stopSending();
  const std::vector<std::string> posted = fixture.server.posted();
  std::string after;
  for (std::size_t i = 1; i < posted.size(); ++i) after += posted[i];
  EXPECT_EQ(after, lines(2, 3) + lines(3, 3));
  EXPECT_TRUE(fixture.delivery.kept().empty());
}

}  // namespace
