// A write request's kept batches on disk, so that they outlive the process:
// one append-only log (spool_format.h) in a private directory of its own.
// A batch is written before its post goes out and marked done once the server
// has answered it for good; at start the batches not done are read back.
//
// The spool owns its directory, its log and a lock on the directory that the
// kernel releases when the process dies, so that one process at a time uses
// it. Owned by one write request's delivery and used from its runs only.
// Every operation that writes throws std::system_error on an I/O error (a
// full disk): the caller then keeps its batches in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "delivery/kept_batch.h"
#include "delivery/spool_files.h"

namespace brimlet::plugins::influxDbClient {

class Spool {
 public:
  // What opening found in the log.
  struct Recovered {
    std::vector<KeptBatch> batches;  // oldest first
    // One sentence on what was cut or skipped; empty when the log was whole.
    std::string damage;
  };

  // Opens `directory` (made, mode 0700, when missing; never through a
  // symbolic link), takes its lock and reads its log, cutting a torn tail
  // and leaving out damaged records. Throws std::runtime_error when another
  // process holds the directory, and std::system_error when it cannot be
  // made or read or is another user's.
  static std::unique_ptr<Spool> open(const std::filesystem::path& directory, bool sync, Recovered& recovered);
  // The batches not done in the log of `directory`, oldest first, read
  // without its lock and changing nothing: a dry run's look beside a runner
  // that may be writing it (a record it has not finished is left out).
  // Throws std::system_error when the directory cannot be read.
  static std::vector<KeptBatch> peek(const std::filesystem::path& directory);
  // The same on files already opened (a test's stand-in for the disk).
  static std::unique_ptr<Spool> open(std::unique_ptr<SpoolFiles> files, bool sync, Recovered& recovered);
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();

  // Appends `batch` (giving it its id) to the log.
  void append(KeptBatch& batch);
  // Makes what was appended durable, when the spool syncs at all.
  void sync();
  // The server has answered batch `id` for good: marked done (not synced: a
  // done mark lost to a crash only sends the batch once more). A log with
  // nothing left to send is cut to nothing once it has grown past 4 MiB, and
  // one mostly made of done batches is rewritten.
  void remove(std::uint64_t id);

 private:
  Spool(std::unique_ptr<SpoolFiles> files, bool sync);
  void write(const std::string& bytes);
  void compact();
  // Writes `batches` as the whole new log, synced, in place of the old one.
  void compactFrom(const std::vector<KeptBatch>& batches);
  std::string readLog();

  std::unique_ptr<SpoolFiles> files;
  bool syncs;
  bool unsynced = false;
  std::size_t logBytes = 0;
  std::uint64_t nextId = 1;
  std::unordered_map<std::uint64_t, std::size_t> liveRecordBytes;  // by id
  std::size_t liveBytes = 0;
};

}  // namespace brimlet::plugins::influxDbClient
