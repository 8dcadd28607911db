#include "delivery/kept_store.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "brimlet/process/notice.h"
#include "delivery/post_pause.h"

namespace brimlet::plugins::influxDbClient {

namespace {

struct Held {
  std::uint64_t lines = 0;
  std::size_t bytes = 0;
  std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
};

Held heldIn(const std::vector<KeptBatch>& batches) {
  Held held;
  for (const KeptBatch& batch : batches) {
    held.lines += batch.lines;
    held.bytes += batch.textBytes;
    held.oldest = std::min(held.oldest, batch.oldest);
  }
  return held;
}

// "NAME: spool directory "DIR" holds 3 lines (54 bytes) from TIME on"
std::string holdsText(const std::string& name, const std::filesystem::path& directory, const Held& held) {
  return name + ": spool directory \"" + directory.string() + "\" holds " + std::to_string(held.lines) +
         (held.lines == 1 ? " line" : " lines") + " (" + std::to_string(held.bytes) + " bytes) from " +
         utcText(held.oldest) + " on";
}

}  // namespace

void KeptStore::describeSpool(const std::filesystem::path& directory) {
  Held held;
  try {
    held = heldIn(Spool::peek(directory));
  } catch (const std::system_error&) {
    return;  // missing, or not to be used: a check has said so at load
  } catch (const NewerSpoolFormat& error) {
    process::notice(shownName + ": " + error.what());
    return;
  }
  if (held.lines != 0) process::notice(holdsText(shownName, directory, held) + "; left there, not sent");
}

std::uint64_t KeptStore::openSpool(
    const std::filesystem::path& directory, bool sync,
    const std::function<std::unique_ptr<SpoolFiles>(const std::filesystem::path&)>& open) {
  Spool::Recovered recovered;
  try {
    spool = open ? Spool::open(open(directory), sync, recovered) : Spool::open(directory, sync, recovered);
  } catch (const std::system_error& error) {
    // A directory that cannot be made or read does not keep the runner
    // from starting: the batches are kept in memory, as without one.
    spoolFailed(error);
  } catch (const NewerSpoolFormat& error) {
    // What a later version kept is left for it; this one keeps its own
    // lines in memory.
    process::notice(shownName + ": " + error.what() + "; lines are kept in memory only");
  }
  if (!recovered.damage.empty()) process::notice(shownName + ": " + recovered.damage);
  const Held held = heldIn(recovered.batches);
  for (KeptBatch& batch : recovered.batches) {
    if (batch.spoolId == 0) full = true;  // not written anew for want of room: written back when there is
    queue.pushBack(std::move(batch));
  }
  if (held.lines != 0) process::notice(holdsText(shownName, directory, held) + "; they are sent first");
  return held.lines;
}

bool KeptStore::write(KeptBatch& batch) {
  if (!spool) return false;
  try {
    spool->append(batch);
  } catch (const std::exception& error) {
    batch.spoolId = 0;  // its sequence stays: its place when it is written after all
    refused(error);
    return false;
  }
  if (full) {
    full = false;
    process::notice(shownName + ": " + spool->shown() + " takes batches again");
    writeBack();
  }
  return true;
}

void KeptStore::writeBack() {
  // What waited in memory while the disk was full goes to the spool, in its
  // place in the queue; parts that stand for batches on disk go together,
  // in their place.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    KeptBatch& batch = queue.entry(i);
    if (batch.spoolId != 0) continue;
    if (batch.replaces.empty()) {
      if (!write(batch)) return;  // still no room
      continue;
    }
    std::size_t end = i + 1;
    while (end < queue.size() && queue.at(end).spoolId == 0 && queue.at(end).replaces == batch.replaces) ++end;
    if (!writeParts(i, end)) return;
  }
}

bool KeptStore::writeParts(std::size_t first, std::size_t end) {
  if (!spool) return false;
  std::vector<KeptBatch> parts;
  for (std::size_t i = first; i < end; ++i) parts.push_back(queue.at(i));
  const std::vector<std::uint64_t> replaced = parts.front().replaces;
  try {
    spool->replace(parts, replaced);
  } catch (const std::exception& error) {
    refused(error);
    return false;
  }
  for (std::size_t i = first; i < end; ++i) {
    KeptBatch& part = queue.entry(i);
    part.spoolId = parts[i - first].spoolId;
    part.sequence = parts[i - first].sequence;
    part.replaces.clear();
  }
  if (full) {
    full = false;
    process::notice(shownName + ": " + spool->shown() + " takes batches again");
    writeBack();
  }
  return true;
}

void KeptStore::refused(const std::exception& error) {
  ++stats.spoolErrors;
  if (full) return;
  // A full disk is a state that ends: the batches wait in memory, within
  // the same bound, and go to the spool once it takes a write again.
  full = true;
  process::notice(shownName + ": " + error.what() + "; lines are kept in memory until the spool takes them again");
}

void KeptStore::keep(KeptBatch batch, bool atFront) {
  write(batch);
  if (batch.sequence == 0) batch.sequence = batch.spoolId;
  if (atFront) {
    queue.pushFront(std::move(batch));
  } else {
    queue.pushBack(std::move(batch));
  }
}

KeptBatch KeptStore::settleFront() {
  KeptBatch batch = queue.popFront();
  forget(batch);
  return batch;
}

KeptBatch KeptStore::settleBack() {
  KeptBatch batch = queue.popBack();
  forget(batch);
  return batch;
}

void KeptStore::replaceFront(std::size_t count, std::vector<KeptBatch> left) {
  const std::uint64_t sequence = queue.empty() ? 0 : queue.front().sequence;
  // Parts left of the same batch before (same sequence) go into the record
  // too, after the new ones, so that the order of (sequence, id) keeps their
  // lines in the order they were made after a restart.
  if (!left.empty()) {
    while (count < queue.size() && queue.at(count).sequence == sequence && queue.at(count).spoolId != 0 &&
           queue.at(count).replaces.empty()) {
      left.push_back(queue.at(count));
      ++count;
    }
  }
  std::vector<std::uint64_t> replaced;
  for (std::size_t i = 0; i < count && i < queue.size(); ++i) {
    const KeptBatch& batch = queue.at(i);
    if (batch.spoolId != 0) replaced.push_back(batch.spoolId);
    // A part of a part the spool did not take stands for what that one did.
    replaced.insert(replaced.end(), batch.replaces.begin(), batch.replaces.end());
  }
  for (KeptBatch& part : left) part.sequence = sequence;
  bool written = left.empty();
  if (spool && !left.empty()) {
    try {
      spool->replace(left, replaced);
      written = true;
    } catch (const std::exception& error) {
      // The batches stay live on disk until their parts are written.
      for (KeptBatch& part : left) {
        part.spoolId = 0;
        part.replaces = replaced;
      }
      refused(error);
    }
    sync();
  } else if (!spool) {
    written = true;  // memory only: nothing to settle on disk
  }
  for (std::size_t i = 0; i < count && !queue.empty(); ++i) {
    if (written && left.empty()) {
      settleFront();  // nothing left of them: settled one by one
    } else {
      queue.popFront();  // settled by the parts' record, or when it is written
    }
  }
  for (auto part = left.rbegin(); part != left.rend(); ++part) queue.pushFront(std::move(*part));
}

std::uint64_t KeptStore::stop() {
  // Batches the spool did not take when they were kept go now.
  writeBack();
  sync();
  std::uint64_t lost = 0;
  for (std::size_t i = 0; i < queue.size(); ++i)
    if (queue.at(i).spoolId == 0) lost += queue.at(i).lines;
  return lost;
}

void KeptStore::sync() {
  if (!spool) return;
  try {
    spool->sync();
  } catch (const std::exception& error) {
    refused(error);
  }
}

void KeptStore::dropOlderThan(std::int64_t oldest) {
  stats.linesDropped += queue.dropOlderThan(oldest, [this](const KeptBatch& batch) { forget(batch); });
}

void KeptStore::trimTo(std::size_t bytes) {
  stats.linesDropped += queue.trimTo(bytes, [this](const KeptBatch& batch) { forget(batch); });
}

void KeptStore::forget(const KeptBatch& batch) {
  if (!spool || batch.spoolId == 0) return;
  try {
    spool->remove(batch.spoolId);
  } catch (const std::exception& error) {
    refused(error);  // the spool writes the done mark with its next record
  }
}

void KeptStore::spoolFailed(const std::exception& error) {
  // The disk is full or failing: the batches stay in memory, within the same
  // bound, and what the log holds goes out again after a restart.
  ++stats.spoolErrors;
  process::notice(shownName + ": " + error.what() + "; lines are kept in memory only from now on");
  spool.reset();
}

}  // namespace brimlet::plugins::influxDbClient
