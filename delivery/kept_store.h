// The batches a write request keeps after failed posts, in memory and, with a
// spool, on disk, the two kept in step: a batch is written to the spool as
// it is kept and settled there as it is settled here. A full disk is a state
// that ends: the batches wait in memory within the same bounds (one notice,
// every refused write counted) and go to the spool, in their place, once it
// takes a write again.
//
// Owned by one write request's delivery, with the counts it adds to; one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delivery/delivery_statistics.h"
#include "delivery/kept_batches.h"
#include "delivery/spool.h"

namespace brimlet::plugins::influxDbClient {

class KeptStore {
 public:
  explicit KeptStore(DeliveryCounts& counts) : stats(counts) {}
  KeptStore(const KeptStore&) = delete;
  KeptStore& operator=(const KeptStore&) = delete;

  // The request's name in notices ("client/request").
  void name(std::string requestName) { shownName = std::move(requestName); }
  // Opens the spool in `directory` and takes in the batches it holds, oldest
  // first; says what it held and what was damaged. Throws std::runtime_error
  // when another process uses the directory; a directory that cannot be used
  // otherwise leaves the batches in memory, with a notice. Returns the lines
  // read back. `open` opens its files, when given.
  std::uint64_t openSpool(const std::filesystem::path& directory, bool sync,
                          const std::function<std::unique_ptr<SpoolFiles>(const std::filesystem::path&)>& open);
  // A dry run's look at the spool in `directory`: says what it holds, read
  // without the lock, and takes none of it in; writes, makes and locks
  // nothing. A directory that cannot be read says nothing.
  void describeSpool(const std::filesystem::path& directory);

  // Keeps `batch` (last, or first), written to the spool if there is one.
  void keep(KeptBatch batch, bool atFront = false);
  // Takes the oldest batch out: settled, it is marked done on disk.
  KeptBatch settleFront();
  // The same for the newest (a live batch posted ahead of the others).
  KeptBatch settleBack();
  // The oldest `count` batches were taken apart and `left` is what remains
  // of them (in line order): `left` takes their place at the front. On disk
  // the parts are written as one record in place of those batches (synced),
  // so that a crash leaves the batches or their parts, never both; without
  // room, the batches stay on disk until the parts are written.
  void replaceFront(std::size_t count, std::vector<KeptBatch> left);
  // Makes what was kept durable, when the spool syncs.
  void sync();
  // At a stop: writes every batch the spool does not hold yet to it, and
  // syncs. Returns the lines lost with the process: all those kept in
  // memory without a spool, else those the disk refused.
  std::uint64_t stop();
  // Drops the batches whose newest line is before `oldest`, counted.
  void dropOlderThan(std::int64_t oldest);
  // Drops the oldest batches beyond `bytes` of text, counted.
  void trimTo(std::size_t bytes);

  const KeptBatches& batches() const { return queue; }
  bool spooling() const { return spool != nullptr; }
  std::uint64_t spoolBytes() const { return spool ? spool->diskBytes() : 0; }

 private:
  void forget(const KeptBatch& batch);
  // A spool that cannot be used at all: memory only from now on.
  void spoolFailed(const std::exception& error);
  // Writes `batch` to the spool, if there is one and it takes it.
  bool write(KeptBatch& batch);
  // A write the spool refused (a full disk): memory only until it takes one.
  void refused(const std::exception& error);
  void writeBack();
  // Writes the parts [first, end) of the queue, which stand for the same
  // batches on disk, as one record in their place.
  bool writeParts(std::size_t first, std::size_t end);

  DeliveryCounts& stats;
  std::string shownName;
  KeptBatches queue;
  std::unique_ptr<Spool> spool;
  bool full = false;  // the spool refused a write, and has taken none since
};

}  // namespace brimlet::plugins::influxDbClient
