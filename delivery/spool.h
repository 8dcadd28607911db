// A write request's kept batches on disk, so that they outlive the process:
// a row of segment files (spool_format.h) in a private directory of its own.
// A batch is written before its post goes out and settled once the server
// has answered it for good; at start the batches not settled are read back,
// in the order they were made.
//
// A segment is removed as soon as it and every older one hold no live batch
// (which needs no free space); a batch settled while its segment must stay
// gets a done mark instead. So nothing is ever rewritten while running, the
// disk holds about the live batches plus one segment, and a crash leaves at
// most done marks unwritten (those batches are sent once more).
//
// The spool owns its files through SpoolFiles (the directory, its lock).
// Owned by one write request's delivery; one thread at a time. Every
// operation that writes throws std::system_error on an I/O error (a full
// disk): the caller then keeps its batches in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "delivery/kept_batch.h"
#include "delivery/spool_files.h"

namespace brimlet::plugins::influxDbClient {

// A spool written by a later build, in a format this one does not know: it
// is left as it is.
class NewerSpoolFormat : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Spool {
 public:
  // What opening found.
  struct Recovered {
    std::vector<KeptBatch> batches;  // in the order they were made
    // One sentence on what was cut or skipped; empty when all was whole.
    std::string damage;
  };

  // A segment takes new batches until it holds this much.
  static constexpr std::uint64_t segmentBytes = 4 * 1024 * 1024;

  // Opens `directory` (openSpoolDirectory) and reads its batches: a torn
  // tail is cut, damaged records are left out, a segment with damage is
  // written anew, and a log of the first format is carried over. Throws
  // std::runtime_error when another process holds the directory,
  // NewerSpoolFormat (touching nothing) when a later build wrote it, and
  // std::system_error when it cannot be made or read or is another user's.
  static std::unique_ptr<Spool> open(const std::filesystem::path& directory, bool sync, Recovered& recovered);
  // The batches not settled in `directory`, in the order they were made,
  // read without its lock and changing nothing: a dry run's look beside a
  // runner that may be writing it (a record it has not finished is left out).
  // Throws std::system_error when the directory cannot be read.
  static std::vector<KeptBatch> peek(const std::filesystem::path& directory);
  // The same on files already opened (a test's stand-in for the disk).
  static std::unique_ptr<Spool> open(std::unique_ptr<SpoolFiles> files, bool sync, Recovered& recovered);
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();

  // Appends `batch` (giving it its id, and its sequence when it has none;
  // both stay with it when the write fails).
  void append(KeptBatch& batch);
  // Writes `parts` (giving each its id, and its sequence when it has none)
  // in place of the live batches `replaced`, as one record.
  void replace(std::vector<KeptBatch>& parts, const std::vector<std::uint64_t>& replaced);
  // Makes what was appended durable, when the spool syncs at all.
  void sync();
  // The server has answered batch `id` for good: its segment goes when it
  // and those before it hold nothing live, else it is marked done (not
  // synced: a done mark lost to a crash only sends the batch once more). A
  // done mark the disk refuses is written before the next batch.
  void remove(std::uint64_t id);

  // The bytes of its segment files.
  std::uint64_t diskBytes() const;

  // "spool directory \"DIR\"", as messages show it.
  const std::string& shown() const { return files->shown(); }

 private:
  struct Segment {
    std::uint64_t number = 0;
    std::uint64_t bytes = 0;
    std::size_t live = 0;  // batches not settled
    bool unsynced = false;
    bool closed = false;  // takes no more records (a write to it failed)
  };

  Spool(std::unique_ptr<SpoolFiles> files, bool sync);
  // Reads what the files hold; with `repair`, carries over what must be
  // written anew and removes what is settled.
  void read(Recovered& recovered, bool repair);
  // Writes one entry to the segment that takes new records.
  void write(const std::string& entry);
  Segment& writable(std::size_t entryBytes);
  // Removes the segments at the front that hold nothing live.
  void removeSettled();
  bool holds(std::uint64_t segment) const;
  void flushDone();

  std::unique_ptr<SpoolFiles> files;
  bool syncs;
  bool namesChanged = false;     // a segment made since the last sync
  std::deque<Segment> segments;  // oldest first; the last takes new records
  std::uint64_t nextSegment = 1;
  std::uint64_t nextId = 1;
  std::unordered_map<std::uint64_t, std::uint64_t> segmentOf;  // live batch id -> segment number
  // Done marks a full disk refused, written before the next batch.
  struct Done {
    std::uint64_t id;
    std::uint64_t segment;  // where the batch is
  };
  std::vector<Done> unwrittenDone;
};

}  // namespace brimlet::plugins::influxDbClient
