#include "delivery/spool.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "delivery/record_log.h"
#include "delivery/spool_format.h"

namespace brimlet::plugins::influxDbClient {

namespace {

// The log of the first format, carried over into segments at open.
constexpr const char* firstFormatLog = "batches.log";

std::string segmentName(std::uint64_t number) {
  char name[40];
  std::snprintf(name, sizeof name, "queue-%08llu.log", static_cast<unsigned long long>(number));
  return name;
}

// The number of a segment's file name; 0 for any other name.
std::uint64_t segmentNumber(const std::string& name) {
  constexpr std::string_view prefix = "queue-";
  constexpr std::string_view suffix = ".log";
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return 0;
  std::uint64_t number = 0;
  for (std::size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || number > 100000000000000ull) return 0;
    number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  return number;
}

std::string sizeText(std::uint64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

bool madeEarlier(const KeptBatch& a, const KeptBatch& b) {
  return a.sequence != b.sequence ? a.sequence < b.sequence : a.spoolId < b.spoolId;
}

}  // namespace

std::unique_ptr<Spool> Spool::open(const std::filesystem::path& directory, bool sync, Recovered& recovered) {
  return open(openSpoolDirectory(directory), sync, recovered);
}

std::unique_ptr<Spool> Spool::open(std::unique_ptr<SpoolFiles> files, bool sync, Recovered& recovered) {
  std::unique_ptr<Spool> spool(new Spool(std::move(files), sync));
  spool->read(recovered, true);
  return spool;
}

Spool::Spool(std::unique_ptr<SpoolFiles> files_, bool sync) : files(std::move(files_)), syncs(sync) {}

Spool::~Spool() = default;

void Spool::read(Recovered& recovered, bool repair) {
  const std::string& shown = files->shown();
  std::vector<std::uint64_t> numbers;
  bool firstFormat = false;
  for (const std::string& name : files->list()) {
    if (name == firstFormatLog) firstFormat = true;
    if (std::uint64_t number = segmentNumber(name)) numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());

  // Every segment is read before anything is written: a spool of a later
  // format is left exactly as it was found.
  struct Found {
    KeptBatch batch;
    std::uint64_t segment;
  };
  std::unordered_map<std::uint64_t, Found> live;
  std::unordered_set<std::uint64_t> damaged;
  // The batches each segment settled (done marks, and batches replaced by
  // parts): kept when a damaged segment is written anew.
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> settledIn;
  auto usable = [](std::uint64_t id) { return id != 0 && id != std::numeric_limits<std::uint64_t>::max(); };
  std::uint64_t tornBytes = 0;
  std::size_t skippedRecords = 0;
  std::uint64_t skippedBytes = 0;
  std::string record;
  for (std::uint64_t number : numbers) {
    const std::string name = segmentName(number);
    RecordLogReader reader([&](std::uint64_t offset, char* into, std::size_t count) {
      return files->read(name.c_str(), offset, into, count);
    });
    while (reader.next(record)) {
      SpoolEntry entry = readEntry(record);
      if (entry.kind == SpoolEntry::Kind::unknown ||
          (entry.kind == SpoolEntry::Kind::format && entry.number != spoolFormatVersion))
        throw NewerSpoolFormat(shown + " holds records of a format this version does not know (a later version " +
                               "wrote them); it is left as it is");
      if (entry.kind == SpoolEntry::Kind::batch) {
        const std::uint64_t id = entry.batch.spoolId;
        if (!usable(id)) continue;  // never written so: damage that checked
        nextId = std::max(nextId, id + 1);
        live[id] = Found{std::move(entry.batch), number};
      } else if (entry.kind == SpoolEntry::Kind::done) {
        live.erase(entry.number);
        settledIn[number].push_back(entry.number);
      } else if (entry.kind == SpoolEntry::Kind::split) {
        for (std::uint64_t id : entry.replaced) live.erase(id);
        settledIn[number].insert(settledIn[number].end(), entry.replaced.begin(), entry.replaced.end());
        for (KeptBatch& part : entry.parts) {
          const std::uint64_t id = part.spoolId;
          if (!usable(id)) continue;
          nextId = std::max(nextId, id + 1);
          live[id] = Found{std::move(part), number};
        }
      }
    }
    files->close(name.c_str());  // read once: no descriptor held for each segment
    Segment segment;
    segment.number = number;
    segment.bytes = reader.wholeBytes() + reader.tornBytes();
    segment.closed = true;  // new records go to a segment of their own
    segments.push_back(segment);
    if (reader.tornBytes() != 0 || reader.damagedRecords() != 0) damaged.insert(number);
    tornBytes += reader.tornBytes();
    skippedRecords += reader.damagedRecords();
    skippedBytes += reader.damagedBytes();
  }
  if (!numbers.empty()) nextSegment = numbers.back() + 1;

  std::vector<KeptBatch> firstFormatBatches;  // carried over into segments
  if (firstFormat) {
    std::string log;
    if (std::optional<std::uint64_t> size = files->size(firstFormatLog)) {
      log.resize(static_cast<std::size_t>(*size));
      log.resize(files->read(firstFormatLog, 0, log.data(), log.size()));
    }
    SpoolScan scan = scanSpool(log);
    tornBytes += scan.tornBytes;
    skippedRecords += scan.skippedRecords;
    skippedBytes += scan.skippedBytes;
    // After a crash while carrying it over, the segments hold its batches
    // already.
    std::unordered_set<std::string_view> members;
    for (const auto& [id, found] : live) members.insert(found.batch.member);
    for (KeptBatch& batch : scan.batches) {
      if (members.count(batch.member) != 0) continue;
      batch.spoolId = 0;
      batch.sequence = 0;
      firstFormatBatches.push_back(std::move(batch));
    }
  }
  if (tornBytes != 0 || skippedRecords != 0) {
    recovered.damage = shown + ":";
    if (tornBytes != 0) recovered.damage += " cut a torn last record of " + sizeText(tornBytes);
    if (tornBytes != 0 && skippedRecords != 0) recovered.damage += ",";
    if (skippedRecords != 0)
      recovered.damage += " skipped " + std::to_string(skippedRecords) +
                          (skippedRecords == 1 ? " damaged record" : " damaged records") + " (" +
                          sizeText(skippedBytes) + ")";
  }

  std::vector<KeptBatch> kept;
  std::vector<KeptBatch> moved;  // out of damaged segments, with the ids they had
  for (auto& [id, found] : live) {
    if (damaged.count(found.segment) != 0) {
      moved.push_back(std::move(found.batch));
      continue;
    }
    segmentOf[id] = found.segment;
    for (Segment& segment : segments)
      if (segment.number == found.segment) ++segment.live;
    kept.push_back(std::move(found.batch));
  }
  std::sort(moved.begin(), moved.end(), madeEarlier);
  if (!repair) {
    for (KeptBatch& batch : moved) kept.push_back(std::move(batch));
    for (KeptBatch& batch : firstFormatBatches) kept.push_back(std::move(batch));
    std::stable_sort(kept.begin(), kept.end(), madeEarlier);
    recovered.batches = std::move(kept);
    return;
  }
  // A damaged segment is written anew: its live batches and what it settled
  // go into one record in its place (so that a crash leaves the old or the
  // new, never both), then it goes. Without room, what was read stays where
  // it is, and the batches wait in memory for room, standing for their
  // records on disk.
  bool rewritten = true;
  if (!moved.empty() || !damaged.empty()) {
    std::vector<std::uint64_t> replaced;
    for (const KeptBatch& batch : moved) replaced.push_back(batch.spoolId);
    for (std::uint64_t number : damaged)
      replaced.insert(replaced.end(), settledIn[number].begin(), settledIn[number].end());
    std::vector<KeptBatch> parts = moved;
    try {
      if (!parts.empty() || !replaced.empty()) replace(parts, replaced);
      moved = std::move(parts);
    } catch (const std::exception&) {
      rewritten = false;
      for (KeptBatch& batch : moved) {
        batch.replaces = {batch.spoolId};
        batch.spoolId = 0;
      }
    }
  }
  bool carriedOver = true;
  for (KeptBatch& batch : firstFormatBatches) {
    try {
      if (carriedOver) append(batch);
    } catch (const std::exception&) {
      carriedOver = false;
    }
    if (!carriedOver) batch.spoolId = 0;
  }
  try {
    const bool wasSyncing = syncs;
    syncs = true;
    sync();
    syncs = wasSyncing;
    if (rewritten) {
      for (auto segment = segments.begin(); segment != segments.end();) {
        if (damaged.count(segment->number) == 0) {
          ++segment;
          continue;
        }
        files->remove(segmentName(segment->number).c_str());
        segment = segments.erase(segment);
      }
    }
    if (firstFormat && carriedOver) files->remove(firstFormatLog);
    files->syncDirectory();
  } catch (const std::exception&) {
    // Not synced: the files read stay, and what they hold is settled by
    // the records written, or read again.
  }
  for (KeptBatch& batch : moved) kept.push_back(std::move(batch));
  for (KeptBatch& batch : firstFormatBatches) kept.push_back(std::move(batch));
  removeSettled();
  std::stable_sort(kept.begin(), kept.end(), madeEarlier);
  recovered.batches = std::move(kept);
}

std::vector<KeptBatch> Spool::peek(const std::filesystem::path& directory) {
  // Read as a start would, but nothing is carried over, written anew or
  // removed: the files may be another process's.
  Spool spool(openSpoolDirectoryToRead(directory), false);
  Recovered recovered;
  spool.read(recovered, false);
  return std::move(recovered.batches);
}

Spool::Segment& Spool::writable(std::size_t entryBytes) {
  if (!segments.empty() && !segments.back().closed &&
      (segments.back().bytes < segmentBytes || segments.back().bytes + entryBytes <= segmentBytes))
    return segments.back();
  Segment segment;
  segment.number = nextSegment++;
  std::string bytes;
  frameRecord(bytes, 0, formatEntry());
  const std::string name = segmentName(segment.number);
  try {
    files->append(name.c_str(), bytes);
  } catch (...) {
    try {
      files->remove(name.c_str());
    } catch (const std::exception&) {
      // An empty or torn segment is read as one and removed at the next start.
    }
    throw;
  }
  segment.bytes = bytes.size();
  segment.unsynced = true;
  namesChanged = true;
  segments.push_back(segment);
  return segments.back();
}

void Spool::write(const std::string& entry) {
  Segment& segment = writable(entry.size());
  std::string bytes;
  bytes.reserve(entry.size() + entry.size() / recordLogBlock * 7 + 16);
  frameRecord(bytes, segment.bytes, entry);
  const std::string name = segmentName(segment.number);
  try {
    files->append(name.c_str(), bytes);
  } catch (...) {
    // A write that fails part-way leaves a torn record: cut back, so that
    // later records follow a whole one. The segment takes no more records:
    // holding nothing live, it goes, which frees the room a full disk
    // needs; the next record starts a segment of its own.
    try {
      files->truncate(name.c_str(), segment.bytes);
    } catch (const std::exception&) {
      // The torn record stays; the next start cuts it.
    }
    segment.closed = true;
    removeSettled();
    throw;
  }
  segment.bytes += bytes.size();
  segment.unsynced = true;
}

void Spool::flushDone() {
  while (!unwrittenDone.empty()) {
    const Done done = unwrittenDone.back();
    if (holds(done.segment)) write(doneEntry(done.id));  // else gone with its segment
    unwrittenDone.pop_back();
  }
}

void Spool::append(KeptBatch& batch) {
  // The id is taken even when the write fails: the batch keeps its sequence
  // for when it is written after all.
  batch.spoolId = nextId++;
  if (batch.sequence == 0) batch.sequence = batch.spoolId;
  flushDone();
  write(batchEntry(batch));
  ++segments.back().live;
  segmentOf[batch.spoolId] = segments.back().number;
}

void Spool::replace(std::vector<KeptBatch>& parts, const std::vector<std::uint64_t>& replaced) {
  for (KeptBatch& part : parts) {
    part.spoolId = nextId++;
    if (part.sequence == 0) part.sequence = part.spoolId;
  }
  flushDone();
  write(splitEntry(parts, replaced));
  for (const KeptBatch& part : parts) {
    ++segments.back().live;
    segmentOf[part.spoolId] = segments.back().number;
  }
  // The batches replaced are settled by this one record: no done marks.
  for (std::uint64_t id : replaced) {
    auto found = segmentOf.find(id);
    if (found == segmentOf.end()) continue;
    for (Segment& segment : segments)
      if (segment.number == found->second) --segment.live;
    segmentOf.erase(found);
  }
  removeSettled();
}

std::uint64_t Spool::diskBytes() const {
  std::uint64_t total = 0;
  for (const Segment& segment : segments) total += segment.bytes;
  return total;
}

void Spool::sync() {
  flushDone();  // done marks a full disk refused, now that there may be room
  if (!syncs) return;
  for (Segment& segment : segments) {
    if (!segment.unsynced) continue;
    files->sync(segmentName(segment.number).c_str());
    segment.unsynced = false;
  }
  if (namesChanged) {
    files->syncDirectory();
    namesChanged = false;
  }
}

void Spool::remove(std::uint64_t id) {
  auto found = segmentOf.find(id);
  if (found == segmentOf.end()) return;
  const std::uint64_t number = found->second;
  segmentOf.erase(found);
  bool stays = false;
  for (Segment& segment : segments) {
    if (segment.number != number) continue;
    --segment.live;
    stays = true;
  }
  removeSettled();
  if (!stays || !holds(number)) return;
  try {
    write(doneEntry(id));
  } catch (...) {
    // No room for the mark: the segment takes no more records, so that it
    // goes (which needs no room) once nothing in it or before it is live.
    if (!segments.empty()) segments.back().closed = true;
    removeSettled();
    if (!holds(number)) return;
    unwrittenDone.push_back(Done{id, number});
    throw;
  }
}

bool Spool::holds(std::uint64_t segment) const {
  return std::any_of(segments.begin(), segments.end(),
                     [segment](const Segment& held) { return held.number == segment; });
}

void Spool::removeSettled() {
  // Oldest first only: a later segment may hold the done marks of batches in
  // an earlier one. The segment that takes new records stays until it is
  // full: a file made anew for every post would cost a sync of the
  // directory each time. A removal that fails is tried again next time.
  while (!segments.empty() && segments.front().live == 0) {
    const Segment& front = segments.front();
    if (segments.size() == 1 && !front.closed && front.bytes < segmentBytes) break;
    try {
      files->remove(segmentName(front.number).c_str());
    } catch (const std::exception&) {
      return;
    }
    segments.pop_front();
  }
}

}  // namespace brimlet::plugins::influxDbClient
