#include "delivery/kept_batches.h"

#include <utility>

namespace brimlet::plugins::influxDbClient {

void KeptBatches::pushBack(KeptBatch batch) {
  textBytes += batch.textBytes;
  compressedBytes += batch.member.size();
  lineCount += batch.lines;
  batches.push_back(std::move(batch));
}

void KeptBatches::pushFront(KeptBatch batch) {
  textBytes += batch.textBytes;
  compressedBytes += batch.member.size();
  lineCount += batch.lines;
  batches.push_front(std::move(batch));
}

KeptBatch KeptBatches::popFront() {
  KeptBatch batch = std::move(batches.front());
  batches.pop_front();
  textBytes -= batch.textBytes;
  compressedBytes -= batch.member.size();
  lineCount -= batch.lines;
  return batch;
}

KeptBatch KeptBatches::popBack() {
  KeptBatch batch = std::move(batches.back());
  batches.pop_back();
  textBytes -= batch.textBytes;
  compressedBytes -= batch.member.size();
  lineCount -= batch.lines;
  return batch;
}

std::uint64_t KeptBatches::trimTo(std::size_t limit, const Gone& gone) {
  std::uint64_t dropped = 0;
  while (!batches.empty() && textBytes > limit) {
    KeptBatch batch = popFront();
    dropped += batch.lines;
    gone(batch);
  }
  return dropped;
}

std::uint64_t KeptBatches::dropOlderThan(std::int64_t oldest, const Gone& gone) {
  // Runs come in time order, so the old batches are at the front; a batch
  // recovered from before a clock change may not be, and is kept until those
  // before it go.
  std::uint64_t dropped = 0;
  while (!batches.empty() && batches.front().newest < oldest) {
    KeptBatch batch = popFront();
    dropped += batch.lines;
    gone(batch);
  }
  return dropped;
}

std::uint64_t KeptBatches::clear(const Gone& gone) {
  std::uint64_t dropped = 0;
  while (!batches.empty()) {
    KeptBatch batch = popFront();
    dropped += batch.lines;
    gone(batch);
  }
  return dropped;
}

}  // namespace brimlet::plugins::influxDbClient
