// The batches of failed posts that a write request keeps for later posts, as
// they were compressed: one gzip member each, never compressed again. A
// post carries several of them one after another, which is one valid gzip
// stream to the servers.
//
// Bounded by the bytes of line text they hold and by age; whole batches go,
// oldest first. Owned by one write request's delivery and used from its runs
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "delivery/kept_batch.h"

namespace brimlet::plugins::influxDbClient {

class KeptBatches {
 public:
  // What went, for the counts and the spool.
  using Gone = std::function<void(const KeptBatch&)>;

  void pushBack(KeptBatch batch);
  void pushFront(KeptBatch batch);
  // Removes the oldest batch; only when not empty.
  KeptBatch popFront();
  // Removes the newest batch; only when not empty.
  KeptBatch popBack();
  const KeptBatch& front() const { return batches.front(); }
  const KeptBatch& at(std::size_t index) const { return batches[index]; }
  // For what the bounds do not count (its place in the spool).
  KeptBatch& entry(std::size_t index) { return batches[index]; }
  std::size_t size() const { return batches.size(); }

  // Drops the oldest batches until at most `limit` bytes of text are kept;
  // returns how many lines went. Each dropped batch is handed to `gone`.
  std::uint64_t trimTo(std::size_t limit, const Gone& gone);
  // Drops the batches whose newest line is before `oldest`; returns how many
  // lines went. A batch is one run's lines, or a few runs' (batchSize
  // "loops"): it goes when all of it is too old.
  std::uint64_t dropOlderThan(std::int64_t oldest, const Gone& gone);
  // Drops everything; returns how many lines went.
  std::uint64_t clear(const Gone& gone);

  std::size_t bytes() const { return textBytes; }  // line text, not members
  std::size_t memberBytes() const { return compressedBytes; }
  std::uint64_t lines() const { return lineCount; }
  bool empty() const { return batches.empty(); }

 private:
  std::deque<KeptBatch> batches;
  std::size_t textBytes = 0;
  std::size_t compressedBytes = 0;
  std::uint64_t lineCount = 0;
};

}  // namespace brimlet::plugins::influxDbClient
