#include "delivery/background_sender.h"

#include <utility>

#include "delivery/delivery.h"

namespace brimlet::plugins::influxDbClient {

BackgroundSender::BackgroundSender(Delivery& owner, std::size_t byteBound, bool newFirst)
    : delivery(owner), bound(byteBound), liveFirst(newFirst) {}

BackgroundSender::~BackgroundSender() { stop(); }

void BackgroundSender::start() {
  if (thread.joinable()) return;
  {
    std::lock_guard lock(mutex);
    stopping = false;
  }
  delivery.halting = false;
  thread = std::thread([this] { loop(); });
}

void BackgroundSender::stop() {
  if (thread.joinable()) {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    delivery.halting = true;  // no part of a post taken apart goes after this
    wake.notify_all();
    thread.join();
  }
  // The thread is gone: what it did not take is the delivery's now.
  std::vector<KeptBatch> left;
  std::uint64_t leftWritten = 0;
  std::uint64_t leftDropped = 0;
  {
    std::lock_guard lock(mutex);
    left = std::move(incoming);
    incoming.clear();
    incomingBytes = 0;
    leftWritten = std::exchange(written, 0);
    leftDropped = std::exchange(dropped, 0);
    runHanded = false;
  }
  delivery.takeHanded(std::move(left), leftWritten, leftDropped);
}

bool BackgroundSender::handOver(KeptBatch batch, std::uint64_t lines, std::uint64_t droppedLines, std::int64_t time,
                                std::string text) {
  bool taken = false;
  {
    std::lock_guard lock(mutex);
    written += lines;
    dropped += droppedLines;
    runHanded = true;
    runTime = time;
    timestamp = std::move(text);
    // The bound of what is kept bounds what waits for the sender too: while
    // a post is in flight for long, the oldest lines are those kept, which
    // the sender drops first, but untaken batches beyond it cannot wait.
    if (incomingBytes + batch.textBytes <= bound) {
      incomingBytes += batch.textBytes;
      incoming.push_back(std::move(batch));
      taken = true;
    } else {
      dropped += batch.lines;
    }
  }
  wake.notify_one();
  return taken;
}

std::optional<std::string> BackgroundSender::takeFailures() {
  std::lock_guard lock(mutex);
  if (!firstFailure) return std::nullopt;
  std::string message = std::move(*firstFailure);
  firstFailure.reset();
  if (moreFailures != 0)
    message +=
        " (and " + std::to_string(moreFailures) + (moreFailures == 1 ? " more post" : " more posts") + " failed)";
  moreFailures = 0;
  return message;
}

DeliveryStatus BackgroundSender::status() {
  std::lock_guard lock(mutex);
  DeliveryStatus status = published;
  status.counts.linesWritten += written;
  status.counts.linesDropped += dropped;
  for (const KeptBatch& batch : incoming) {
    status.keptLines += batch.lines;
    status.keptBytes += batch.textBytes;
  }
  return status;
}

void BackgroundSender::failed(std::string message) {
  std::lock_guard lock(mutex);
  if (firstFailure) {
    ++moreFailures;
  } else {
    firstFailure = std::move(message);
  }
}

void BackgroundSender::loop() {
  // After a failed post, or while a server's pause holds, the next post
  // waits for the next run's batch, as it did when runs posted: a server
  // that is down is not asked again and again in between.
  bool waitForRun = false;
  for (;;) {
    std::vector<KeptBatch> taken;
    std::uint64_t takenWritten = 0;
    std::uint64_t takenDropped = 0;
    std::optional<std::pair<std::int64_t, std::string>> run;
    {
      std::unique_lock lock(mutex);
      // The kept batches are the sender's own: only this thread reads them.
      wake.wait(lock, [&] { return stopping || runHanded || (!waitForRun && delivery.hasKept()); });
      if (stopping) return;
      taken = std::move(incoming);
      incoming.clear();
      incomingBytes = 0;
      takenWritten = std::exchange(written, 0);
      takenDropped = std::exchange(dropped, 0);
      if (runHanded) run.emplace(runTime, std::move(timestamp));
      runHanded = false;
    }
    const std::size_t live = liveFirst ? taken.size() : 0;
    delivery.takeHanded(std::move(taken), takenWritten, takenDropped);
    if (run) {
      delivery.runHanded(run->first, std::move(run->second));
      waitForRun = false;
    }
    Delivery::Step step = delivery.postNext(live);
    if (step.failure) failed(std::move(*step.failure));
    waitForRun = step.waits;
    DeliveryStatus now = delivery.statusNow();
    std::lock_guard lock(mutex);
    published = now;
  }
}

}  // namespace brimlet::plugins::influxDbClient
