#include "delivery/spool.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "delivery/spool_format.h"

namespace brimlet::plugins::influxDbClient {

namespace {

constexpr const char* logName = "batches.log";
constexpr const char* newLogName = "batches.log.new";
// A log is rewritten once done batches take more than this beyond the live
// ones (and more than the live ones): rare enough to cost little, often
// enough that the disk holds about the bound.
constexpr std::size_t compactionSlack = 4 * 1024 * 1024;

std::string sizeText(std::size_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

std::string wholeLog(SpoolFiles& files) {
  std::string log;
  std::optional<std::uint64_t> size = files.size(logName);
  if (!size) return log;
  log.resize(static_cast<std::size_t>(*size));
  log.resize(files.read(logName, 0, log.data(), log.size()));
  return log;
}

}  // namespace

std::unique_ptr<Spool> Spool::open(const std::filesystem::path& directory, bool sync, Recovered& recovered) {
  return open(openSpoolDirectory(directory), sync, recovered);
}

std::unique_ptr<Spool> Spool::open(std::unique_ptr<SpoolFiles> files, bool sync, Recovered& recovered) {
  std::unique_ptr<Spool> spool(new Spool(std::move(files), sync));
  const std::string& shown = spool->files->shown();
  const std::string log = spool->readLog();
  SpoolScan scan = scanSpool(log);
  spool->nextId = scan.nextId;
  if (scan.tornBytes != 0 || scan.skippedRecords != 0) {
    recovered.damage = shown + ":";
    if (scan.tornBytes != 0) recovered.damage += " cut a torn last record of " + sizeText(scan.tornBytes);
    if (scan.tornBytes != 0 && scan.skippedRecords != 0) recovered.damage += ",";
    if (scan.skippedRecords != 0)
      recovered.damage += " skipped " + std::to_string(scan.skippedRecords) +
                          (scan.skippedRecords == 1 ? " damaged record" : " damaged records") + " (" +
                          sizeText(scan.skippedBytes) + ")";
  }
  // The log starts over with the live batches alone: what was done, cut or
  // skipped is gone from the disk too.
  bool rewrite = scan.tornBytes != 0 || scan.skippedRecords != 0 || scan.doneRecords != 0;
  for (const KeptBatch& batch : scan.batches) {
    std::size_t bytes = batchRecord(batch).size();
    spool->liveRecordBytes[batch.spoolId] = bytes;
    spool->liveBytes += bytes;
  }
  spool->logBytes = log.size();
  recovered.batches = std::move(scan.batches);
  if (rewrite) spool->compactFrom(recovered.batches);
  return spool;
}

Spool::Spool(std::unique_ptr<SpoolFiles> files_, bool sync) : files(std::move(files_)), syncs(sync) {}

Spool::~Spool() = default;

std::string Spool::readLog() { return wholeLog(*files); }

std::vector<KeptBatch> Spool::peek(const std::filesystem::path& directory) {
  std::unique_ptr<SpoolFiles> files = openSpoolDirectoryToRead(directory);
  return scanSpool(wholeLog(*files)).batches;
}

void Spool::write(const std::string& bytes) {
  // A write that fails part-way leaves a torn record, which the next start
  // cuts; the log is cut back here already so that later records follow a
  // whole one.
  try {
    files->append(logName, bytes);
  } catch (...) {
    try {
      files->truncate(logName, logBytes);
    } catch (const std::exception&) {
      // The torn record stays; the next start cuts or skips it.
    }
    throw;
  }
  logBytes += bytes.size();
  unsynced = true;
}

void Spool::append(KeptBatch& batch) {
  batch.spoolId = nextId;
  std::string record = batchRecord(batch);
  write(record);
  ++nextId;
  liveRecordBytes[batch.spoolId] = record.size();
  liveBytes += record.size();
}

void Spool::sync() {
  if (!syncs || !unsynced) return;
  files->sync(logName);
  unsynced = false;
}

void Spool::remove(std::uint64_t id) {
  auto found = liveRecordBytes.find(id);
  if (found == liveRecordBytes.end()) return;
  liveBytes -= found->second;
  liveRecordBytes.erase(found);
  if (liveRecordBytes.empty() && logBytes > compactionSlack) {
    // Nothing left to send: the log starts over, and no done mark is needed.
    // Not after every post: an append to a file just cut makes the next sync
    // write the file's size and blocks through the journal too.
    files->truncate(logName, 0);
    logBytes = 0;
    return;
  }
  write(doneRecord(id));
  if (logBytes > 2 * liveBytes + compactionSlack) compact();
}

void Spool::compact() {
  // The live batches are read back from the log itself: the caller keeps
  // them in memory, but the log is what must be rewritten exactly.
  compactFrom(scanSpool(readLog()).batches);
}

void Spool::compactFrom(const std::vector<KeptBatch>& batches) {
  files->remove(newLogName);
  std::size_t bytes = 0;
  try {
    for (const KeptBatch& batch : batches) {
      std::string record = batchRecord(batch);
      files->append(newLogName, record);
      bytes += record.size();
    }
    files->sync(newLogName);
  } catch (...) {
    try {
      files->remove(newLogName);
    } catch (const std::exception&) {
      // A stale new log is cleared before the next rewrite.
    }
    throw;
  }
  files->replace(newLogName, logName);
  logBytes = bytes;
  unsynced = false;
}

}  // namespace brimlet::plugins::influxDbClient
