#include "write_request/spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "write_request/spool_format.h"

namespace brimlet::plugins::influxDbClient {

namespace {

constexpr const char* logName = "batches.log";
constexpr const char* newLogName = "batches.log.new";
constexpr const char* lockName = "lock";
// A log is rewritten once done batches take more than this beyond the live
// ones (and more than the live ones): rare enough to cost little, often
// enough that the disk holds about the bound.
constexpr std::size_t compactionSlack = 4 * 1024 * 1024;

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

int openAt(int directoryFd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(directoryFd, name, flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void writeAll(int fd, const std::string& bytes, const std::string& what) {
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, at, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(what);
    }
    at += written;
    left -= static_cast<std::size_t>(written);
  }
}

std::string readAll(int fd, const std::string& what) {
  std::string bytes;
  char room[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, room, sizeof room);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(what);
    }
    if (got == 0) return bytes;
    bytes.append(room, static_cast<std::size_t>(got));
  }
}

std::string sizeText(std::size_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

}  // namespace

std::unique_ptr<Spool> Spool::open(const std::filesystem::path& directory, bool sync, Recovered& recovered) {
  const std::string shown = "spool directory \"" + directory.string() + "\"";
  std::error_code error;
  if (directory.has_parent_path()) std::filesystem::create_directories(directory.parent_path(), error);
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make " + shown);
  int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directoryFd < 0) fail("cannot open " + shown + " (a symbolic link is not followed)");
  // Private: the lines may be all a plant's process data.
  if (::fchmod(directoryFd, 0700) != 0 && errno != EPERM) {
    ::close(directoryFd);
    fail("cannot make " + shown + " private");
  }
  int lockFd = openAt(directoryFd, lockName, O_RDWR | O_CREAT);
  if (lockFd < 0) {
    int saved = errno;
    ::close(directoryFd);
    errno = saved;
    fail("cannot open the lock of " + shown);
  }
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd);
    ::close(directoryFd);
    throw std::runtime_error(shown + " of InfluxDB write request is in use by another process");
  }
  std::unique_ptr<Spool> spool(new Spool(directory, directoryFd, lockFd, sync));

  std::string log;
  int readFd = openAt(directoryFd, logName, O_RDONLY);
  if (readFd >= 0) {
    try {
      log = readAll(readFd, "cannot read the log of " + shown);
    } catch (...) {
      ::close(readFd);
      throw;
    }
    ::close(readFd);
  } else if (errno != ENOENT) {
    fail("cannot open the log of " + shown);
  }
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
  if (rewrite) {
    spool->compactFrom(recovered.batches);
  } else {
    spool->openLog();
  }
  return spool;
}

Spool::Spool(std::filesystem::path directory, int directoryFd_, int lockFd_, bool sync)
    : path(std::move(directory)), directoryFd(directoryFd_), lockFd(lockFd_), syncs(sync) {}

Spool::~Spool() {
  if (logFd >= 0) ::close(logFd);
  ::close(lockFd);  // releases the lock
  ::close(directoryFd);
}

void Spool::openLog() {
  if (logFd >= 0) ::close(logFd);
  logFd = openAt(directoryFd, logName, O_WRONLY | O_APPEND | O_CREAT);
  if (logFd < 0) fail("cannot open the log of spool directory \"" + path.string() + "\"");
  struct stat status {};
  if (::fstat(logFd, &status) == 0) logBytes = static_cast<std::size_t>(status.st_size);
}

void Spool::write(const std::string& bytes) {
  if (logFd < 0) openLog();
  // A write that fails part-way leaves a torn record, which the next start
  // cuts; the log is cut back here already so that later records follow a
  // whole one.
  try {
    writeAll(logFd, bytes, "cannot write to spool directory \"" + path.string() + "\"");
  } catch (...) {
    if (::ftruncate(logFd, static_cast<off_t>(logBytes)) != 0) {
      ::close(logFd);
      logFd = -1;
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
  if (!syncs || !unsynced || logFd < 0) return;
  if (::fdatasync(logFd) != 0) fail("cannot sync spool directory \"" + path.string() + "\"");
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
    if (logFd >= 0 && ::ftruncate(logFd, 0) != 0)
      fail("cannot cut the log of spool directory \"" + path.string() + "\"");
    logBytes = 0;
    return;
  }
  write(doneRecord(id));
  if (logBytes > 2 * liveBytes + compactionSlack) compact();
}

void Spool::compact() {
  // The live batches are read back from the log itself: the caller keeps
  // them in memory, but the log is what must be rewritten exactly.
  int readFd = openAt(directoryFd, logName, O_RDONLY);
  if (readFd < 0) fail("cannot open the log of spool directory \"" + path.string() + "\"");
  std::string log;
  try {
    log = readAll(readFd, "cannot read the log of spool directory \"" + path.string() + "\"");
  } catch (...) {
    ::close(readFd);
    throw;
  }
  ::close(readFd);
  SpoolScan scan = scanSpool(log);
  compactFrom(scan.batches);
}

void Spool::compactFrom(const std::vector<KeptBatch>& batches) {
  const std::string shown = "spool directory \"" + path.string() + "\"";
  int newFd = openAt(directoryFd, newLogName, O_WRONLY | O_CREAT | O_TRUNC);
  if (newFd < 0) fail("cannot write to " + shown);
  std::size_t bytes = 0;
  try {
    std::string records;
    for (const KeptBatch& batch : batches) {
      records = batchRecord(batch);
      writeAll(newFd, records, "cannot write to " + shown);
      bytes += records.size();
    }
    if (::fdatasync(newFd) != 0) fail("cannot sync " + shown);
  } catch (...) {
    ::close(newFd);
    ::unlinkat(directoryFd, newLogName, 0);
    throw;
  }
  ::close(newFd);
  if (::renameat(directoryFd, newLogName, directoryFd, logName) != 0) fail("cannot write to " + shown);
  ::fsync(directoryFd);  // the rename itself
  openLog();
  logBytes = bytes;
  unsynced = false;
}

}  // namespace brimlet::plugins::influxDbClient
