// A write request's sender in the background ("postInBackground"): the runs
// hand it their batches, compressed, and return at once; its own thread
// posts them as delivery always did (bounds, splits, accounting, pauses),
// so that a slow or silent server never costs the plant a sample.
//
// The sender alone drives its delivery's posts and spool while it runs. The
// runs and the sender share only what is handed over (the batches not yet
// taken, the counts that come with them, the failures not yet reported),
// under one lock that is never held across a post or a disk sync.
//
// Threads: handOver and takeFailures from the request's runs (one at a time,
// as the host runs them); start and stop from the runs' thread or from the
// request's owner, never while a run is under way. Owned by one delivery,
// which it refers to and which outlives it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "delivery/delivery_statistics.h"
#include "delivery/kept_batch.h"

namespace brimlet::plugins::influxDbClient {

class Delivery;

class BackgroundSender {
 public:
  // `bound`: at most this much line text waits untaken (retain's bytes).
  // `liveFirst`: a new batch goes before the kept ones.
  BackgroundSender(Delivery& delivery, std::size_t bound, bool liveFirst);
  BackgroundSender(const BackgroundSender&) = delete;
  BackgroundSender& operator=(const BackgroundSender&) = delete;
  // Stops, as stop() does.
  ~BackgroundSender();

  // Starts the thread, once until the next stop.
  void start();
  bool running() const { return thread.joinable(); }
  // Finishes the post in flight (within its time limit), starts no other,
  // and joins the thread; what was handed over and not yet taken goes to
  // the delivery's kept batches, in order. The failures of posts no run has
  // reported stay for takeFailures.
  void stop();

  // A run's batch, with the lines its runs wrote (`written`) and dropped
  // before delivery (`dropped`) since the last hand-off, and the run's time
  // and timestamp text (for pauses, ages and the statistics line). Returns
  // false, having taken only the counts, when the batch does not fit beside
  // what waits untaken.
  bool handOver(KeptBatch batch, std::uint64_t written, std::uint64_t dropped, std::int64_t runTime,
                std::string timestamp);
  // What failed since the last call: the message of the first post that
  // failed, and how many more did.
  std::optional<std::string> takeFailures();
  // The delivery's status as of the sender's latest step, with what waits
  // untaken.
  DeliveryStatus status();

 private:
  void loop();
  // Records a failed post for the next run to report.
  void failed(std::string message);

  Delivery& delivery;
  const std::size_t bound;
  const bool liveFirst;
  std::thread thread;

  std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  bool stopping = false;
  std::vector<KeptBatch> incoming;  // oldest first
  std::size_t incomingBytes = 0;    // of line text
  std::uint64_t written = 0;
  std::uint64_t dropped = 0;
  // The latest run handed over and not yet taken: its time and timestamp.
  bool runHanded = false;
  std::int64_t runTime = 0;
  std::string timestamp;
  std::optional<std::string> firstFailure;
  std::uint64_t moreFailures = 0;
  DeliveryStatus published;  // after each step
};

}  // namespace brimlet::plugins::influxDbClient
