// Delivery and its spool against a small model of what they must do: random
// sequences of runs, server answers (taken, out of reach, 503, too large),
// restarts, kills, power cuts and a disk that fills and frees, with bounds
// on the bytes and the age of what is kept. After every step the counts add
// up, the kept lines are in the order they were made and within the bound;
// in the end, with the server back, every line was stored or counted as
// dropped, and without a crash none was stored twice.
//
// RC_PARAMS sets the number of sequences (max_success) and the seed; a
// failure prints its seed and the shrunk sequence.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "delivery/delivery.h"
#include "delivery_support.h"
#include "gunzip.h"
#include "memory_disk.h"

namespace {

using namespace brimlet::plugins::influxDbClient;
using testing_support::MemoryDisk;

constexpr std::int64_t second = 1000000000;
constexpr std::size_t boundBytes = 1500;
constexpr std::int64_t ageSeconds = 40;

struct Step {
  enum Kind { run, serverUp, serverDown, serverBusy, serverTooLarge, restart, kill, powerCut, diskFull, diskFree };
  Kind kind = run;
  int lines = 1;  // of a run
};

void showValue(const Step& step, std::ostream& out) {
  static const char* const names[] = {"run",     "serverUp", "serverDown", "serverBusy", "serverTooLarge",
                                      "restart", "kill",     "powerCut",   "diskFull",   "diskFree"};
  out << names[step.kind];
  if (step.kind == Step::run) out << "(" << step.lines << ")";
}

}  // namespace

namespace rc {
template <>
struct Arbitrary<Step> {
  static Gen<Step> arbitrary() {
    // Runs are the common step; the others come a few at a time.
    return gen::apply(
        [](int pick, int lines) {
          Step step;
          step.kind = pick < 10 ? Step::run : static_cast<Step::Kind>(pick - 9);
          step.lines = lines;
          return step;
        },
        gen::inRange(0, 19), gen::inRange(1, 6));
  }
};
}  // namespace rc

namespace {

// Stores what it takes; the answer depends on its mode.
class Server : public BodyPoster {
 public:
  enum Mode { up, down, busy, tooLarge };
  PostAnswer post(const std::string& body) override {
    if (mode == down) return PostAnswer::noAnswer("Couldn't connect to server");
    const std::string text = testing_support::gunzipMembers(body).value_or("");
    PostAnswer answer;
    answer.status = mode == busy ? 503 : mode == tooLarge && text.size() > 100 ? 413 : 204;
    if (answer.status != 204) return answer;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at) + 1;
      if (text.compare(at, 2, "m,") == 0) ++stored[text.substr(at, end - at)];
      at = end;
    }
    return answer;
  }
  Mode mode = up;
  std::map<std::string, int> stored;
};

struct Process {
  Process(MemoryDisk& disk, Server& server) {
    delivery.configure(testing_support::deliveryOptions(
        testing_support::retentionOn(disk, boundBytes, ageSeconds * second, 300), "s "));
    delivery.prepare(endpoint);
    delivery.postThrough(server);
  }
  Endpoint endpoint = testing_support::standInEndpoint();
  Delivery delivery;
};

// The model: every line made, in order, and what the processes that ended
// counted as gone.
struct Model {
  std::vector<std::string> made;
  std::map<std::string, std::size_t> order;  // line -> its place in `made`
  std::uint64_t droppedBefore = 0;           // by processes that ended
  std::uint64_t lostInMemory = 0;            // kept in memory only (a full disk) when a process was killed
  // A kill or a power cut happened, or a stop while the disk was full (done
  // marks it had no room for): batches may come back that were counted or
  // stored already.
  bool crashed = false;
};

// Checks what must hold between steps.
void checkProcess(const Delivery& delivery, const Model& model) {
  const DeliveryCounts& counts = delivery.counts();
  RC_ASSERT(counts.linesWritten + counts.linesRecovered ==
            counts.linesPosted + counts.linesDropped + delivery.kept().lines());
  std::optional<std::size_t> previous;
  for (std::size_t i = 0; i < delivery.kept().size(); ++i) {
    const std::string text = testing_support::gunzipMembers(delivery.kept().at(i).member).value_or("?");
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at) + 1;
      auto found = model.order.find(text.substr(at, end - at));
      RC_ASSERT(found != model.order.end());
      RC_ASSERT(!previous || *previous < found->second);  // in the order they were made
      previous = found->second;
      at = end;
    }
  }
}

void runSteps(const std::vector<Step>& steps) {
  testing_support::Notices quiet;
  MemoryDisk disk;
  Server server;
  Model model;
  std::optional<Process> process;
  process.emplace(disk, server);
  int clock = 0;
  auto runOnce = [&](int lines) {
    ++clock;
    std::string text;
    for (int i = 0; i < lines; ++i) {
      std::string line =
          "m,run=" + std::to_string(clock) + " v=" + std::to_string(i) + "i " + std::to_string(clock) + "000000000\n";
      model.order[line] = model.made.size();
      model.made.push_back(line);
      text += line;
      process->delivery.countWritten();
    }
    std::optional<std::string> failure = process->delivery.deliver(
        text, static_cast<std::uint64_t>(lines), clock * second, clock * second, std::to_string(clock) + "000000000");
    if (failure) RC_ASSERT(process->delivery.kept().bytes() <= boundBytes);
  };
  auto end = [&](bool clean) {
    model.droppedBefore += process->delivery.counts().linesDropped;
    if (!clean) {
      const KeptBatches& kept = process->delivery.kept();
      for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept.at(i).spoolId == 0) model.lostInMemory += kept.at(i).lines;
    }
    if (clean) model.droppedBefore += process->delivery.stop({}, 0, 0, 0);
    process.reset();
  };
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::run:
        runOnce(step.lines);
        break;
      case Step::serverUp:
        server.mode = Server::up;
        break;
      case Step::serverDown:
        server.mode = Server::down;
        break;
      case Step::serverBusy:
        server.mode = Server::busy;
        break;
      case Step::serverTooLarge:
        server.mode = Server::tooLarge;
        break;
      case Step::restart:
      case Step::kill:
      case Step::powerCut:
        end(step.kind == Step::restart);
        if (step.kind != Step::restart || disk.full()) model.crashed = true;
        disk.restart(step.kind == Step::powerCut);
        process.emplace(disk, server);
        break;
      case Step::diskFull:
        disk.fill(disk.bytes());
        break;
      case Step::diskFree:
        disk.fill(std::nullopt);
        break;
    }
    checkProcess(process->delivery, model);
    if (!model.crashed)
      for (const auto& [line, times] : server.stored) RC_ASSERT(times == 1);
  }
  // The server back and room on the disk: a restart drains what is kept.
  server.mode = Server::up;
  disk.fill(std::nullopt);
  end(true);
  disk.restart(false);
  process.emplace(disk, server);
  for (int i = 0; i < 200 && (i == 0 || !process->delivery.kept().empty()); ++i) runOnce(1);
  RC_ASSERT(process->delivery.kept().empty());
  checkProcess(process->delivery, model);
  const std::uint64_t dropped = model.droppedBefore + process->delivery.counts().linesDropped;
  std::uint64_t storedLines = 0;
  for (const auto& [line, times] : server.stored) {
    RC_ASSERT(model.order.count(line) == 1u);
    if (!model.crashed) RC_ASSERT(times == 1);
    ++storedLines;
  }
  // Stored or counted as dropped: nothing lost unsaid. Without a crash,
  // exactly; a crash may bring back a batch already counted or stored, and
  // loses what a full disk left in memory.
  if (model.crashed) {
    RC_ASSERT(storedLines + dropped + model.lostInMemory >= model.made.size());
  } else {
    RC_ASSERT(storedLines + dropped == model.made.size());
  }
}

RC_GTEST_PROP(SpoolModel, DeliveryKeepsToTheModelThroughAnySequenceOfStepsAndCrashes,
              (const std::vector<Step>& steps)) {
  runSteps(steps);
}

}  // namespace
