// The spool stopped at every step it takes on the disk (each write, sync,
// truncation, rename and removal), by a crash of the process and by a power
// cut, while batches are kept, drained and taken apart. After each, a
// restart must lose nothing a run reported as kept, account for every line,
// and send again only what a server answered before its settling reached
// the disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "delivery/delivery.h"
#include "delivery_support.h"
#include "gunzip.h"
#include "memory_disk.h"

namespace {

using namespace brimlet::plugins::influxDbClient;
using testing_support::deliveryOptions;
using testing_support::MemoryDisk;
using testing_support::Notices;

constexpr std::int64_t second = 1000000000;

// Stores what it takes, line by line; out of reach while `down`; refuses
// posts of more than `limit` bytes of text as too large.
class Server : public BodyPoster {
 public:
  PostAnswer post(const std::string& body) override {
    if (++posts == crashAtPost) throw MemoryDisk::Crash{};  // killed while the post is in flight
    if (down || answersLeft == 0) return PostAnswer::noAnswer("Couldn't connect to server");
    if (answersLeft > 0) --answersLeft;
    const std::string text = testing_support::gunzipMembers(body).value_or("");
    PostAnswer answer;
    answer.status = limit && text.size() > *limit ? 413 : 204;
    if (answer.status == 204) {
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at) + 1;
        ++stored[text.substr(at, end - at)];
        at = end;
      }
    }
    return answer;
  }
  bool down = true;
  int answersLeft = -1;  // then out of reach; -1: no end
  std::optional<std::size_t> limit;
  std::map<std::string, int> stored;  // line -> times
  int posts = 0;
  int crashAtPost = 0;  // 0: never
};

std::string runLines(int run) {
  std::string text;
  for (int i = 0; i < 3; ++i) {
    text += "m,run=";
    text += std::to_string(run) + " v=" + std::to_string(i) + "i " + std::to_string(run) + "000000000\n";
  }
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at) + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

struct Process {
  Process(MemoryDisk& disk, Server& server) {
    // Three runs a post at most.
    delivery.configure(deliveryOptions(testing_support::retentionOn(disk, 100000000, 3600 * second, 200), ""));
    delivery.prepare(endpoint);
    delivery.postThrough(server);
  }
  std::optional<std::string> run(int at) {
    for (int i = 0; i < 3; ++i) delivery.countWritten();
    return delivery.deliver(runLines(at), 3, at * second, at * second, std::to_string(at) + "000000000");
  }
  Endpoint endpoint = testing_support::standInEndpoint();
  Delivery delivery;
};

// The first life of the process: an outage of four runs, then a server that
// takes posts of at most two runs' lines and is gone again during the parts,
// so that part of the kept batches is left, then one that takes all; killed
// at disk step `crashAt` or during post `crashAtPost`, if given. Gives the
// runs whose lines it answered for: posted, or kept.
struct FirstLife {
  std::vector<int> answeredRuns;
  bool crashed = false;
  std::uint64_t steps = 0;
  int posts = 0;
};

FirstLife firstLife(MemoryDisk& disk, Server& server, std::optional<std::uint64_t> crashAt, int crashAtPost = 0) {
  FirstLife life;
  if (crashAt) disk.crashAt(*crashAt);
  server.crashAtPost = crashAtPost;
  try {
    Process process(disk, server);
    for (int at = 1; at <= 7; ++at) {
      server.down = at <= 4;
      server.limit = at == 5 ? std::optional<std::size_t>(140) : std::nullopt;
      server.answersLeft = at == 5 ? 2 : -1;
      std::optional<std::string> failure = process.run(at);
      if (!failure || failure->find(" kept (") != std::string::npos) life.answeredRuns.push_back(at);
    }
  } catch (const MemoryDisk::Crash&) {
    life.crashed = true;
  }
  life.steps = disk.steps();
  life.posts = server.posts;
  server.crashAtPost = 0;
  return life;
}

TEST(SpoolCrash, AtEveryStepNothingReportedKeptIsLostAndOnlyAnsweredBatchesGoTwice) {
  // How many steps a life takes without a crash.
  MemoryDisk probe;
  Server probeServer;
  const FirstLife whole = firstLife(probe, probeServer, std::nullopt);
  ASSERT_FALSE(whole.crashed);
  ASSERT_GT(whole.steps, 20u);
  ASSERT_EQ(whole.answeredRuns.size(), 7u);
  // Each stop: a disk step (by a crash, or a power cut), or a post in
  // flight (a kill; no power cut, so that it tests the order of the steps).
  struct Stop {
    std::optional<std::uint64_t> step;
    int post = 0;
    bool powerCut = false;
  };
  std::vector<Stop> stops;
  for (bool powerCut : {false, true})
    for (std::uint64_t step = 1; step <= whole.steps; ++step) stops.push_back({step, 0, powerCut});
  for (int post = 1; post <= whole.posts; ++post) stops.push_back({std::nullopt, post, false});
  for (const Stop& stop : stops) {
    {
      const bool powerCut = stop.powerCut;
      SCOPED_TRACE(stop.step ? (powerCut ? "power cut at step " : "crash at step ") + std::to_string(*stop.step)
                             : "killed during post " + std::to_string(stop.post));
      MemoryDisk disk;
      Server server;
      Notices quiet;
      const FirstLife life = firstLife(disk, server, stop.step, stop.post);
      ASSERT_TRUE(life.crashed);
      const std::map<std::string, int> storedBefore = server.stored;
      for (const auto& [line, times] : storedBefore) ASSERT_EQ(times, 1) << "sent twice in one life: " << line;
      disk.restart(powerCut);
      server.stored.clear();
      server.down = false;
      server.limit.reset();
      server.answersLeft = -1;
      Process restarted(disk, server);
      const DeliveryCounts recovered = restarted.delivery.counts();
      for (int at = 8; at <= 40 && (at == 8 || !restarted.delivery.kept().empty()); ++at) restarted.run(at);
      ASSERT_TRUE(restarted.delivery.kept().empty());
      // A line both lives sent is one the first life's server took before
      // its settling reached the disk: the window the docs state.
      for (const auto& [line, times] : server.stored) ASSERT_EQ(times, 1) << "sent twice after the restart: " << line;
      for (int at : life.answeredRuns)
        for (const std::string& line : linesOf(runLines(at)))
          EXPECT_TRUE(storedBefore.count(line) + server.stored.count(line) != 0) << "lost: " << line;
      // Every line read back is accounted for.
      const DeliveryCounts& counts = restarted.delivery.counts();
      EXPECT_EQ(counts.linesWritten + counts.linesRecovered, counts.linesPosted + counts.linesDropped);
      EXPECT_EQ(recovered.linesRecovered, counts.linesRecovered);
    }
  }
}

}  // namespace
