/*
 * Encodes and decodes spool entries and the first format's framed records. The entry builders
 * write a kind byte followed by 8-byte little-endian fields, and readEntry turns one record's
 * bytes back into a SpoolEntry, giving unknown for any body that does not parse. The first
 * format's records carry their own frame of magic, length and CRC-32. scanSpool walks a whole
 * first-format log: after damage it resynchronises byte by byte, it treats a record cut short at
 * the end as torn, and it returns the batches that were written and not marked done.
 */
#include "delivery/spool_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace brimlet::plugins::influxDbClient {

namespace {

constexpr char magic[4] = {'B', 'S', 'P', '1'};
// 4 bytes of magic, 4 of body length, 4 of CRC and 1 type byte: 13 in all.
constexpr std::size_t headerBytes = 13;
// The five 8-byte fields of a first-format batch body: id, line count, text bytes, oldest and
// newest.
constexpr std::size_t batchFieldsBytes = 40;
constexpr unsigned char batchType = 1;
constexpr unsigned char doneType = 2;
// A body longer than the largest batch a request makes is damage, not data.
constexpr std::uint32_t largestBody = 2100000000;

// Little-endian, low byte first: 0x0102 in 2 bytes becomes 0x02, 0x01.
void putNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads from the highest byte down, undoing putNumber.
std::uint64_t number(const char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

std::uint32_t checksum(std::string_view typeAndBody) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(typeAndBody.data()), static_cast<uInt>(typeAndBody.size())));
}

// The length written excludes the type byte (size - 1), while the checksum covers the type byte
// and the body, so scanSpool checks 1 + bodyBytes bytes starting at offset 12.
std::string record(unsigned char type, std::string_view fields, std::string_view tail) {
  std::string typeAndBody;
  typeAndBody.reserve(1 + fields.size() + tail.size());
  typeAndBody += static_cast<char>(type);
  typeAndBody.append(fields).append(tail);
  std::string out(magic, sizeof magic);
  putNumber(out, typeAndBody.size() - 1, 4);
  putNumber(out, checksum(typeAndBody), 4);
  out += typeAndBody;
  return out;
}

}  // namespace

namespace {

// The seven 8-byte fields written by putFields: id, lines, text bytes, oldest, newest, sequence
// and flags.
constexpr std::size_t entryFieldsBytes = 56;
constexpr std::uint64_t apartFlag = 1;

}  // namespace

std::string formatEntry() {
  std::string entry(1, 'F');
  putNumber(entry, spoolFormatVersion, 8);
  return entry;
}

namespace {

// The field order must match the offsets takeFields reads: 0, 8, 16, 24, 32, 40 and 48 for the
// flags.
void putFields(std::string& entry, const KeptBatch& batch) {
  putNumber(entry, batch.spoolId, 8);
  putNumber(entry, batch.lines, 8);
  putNumber(entry, batch.textBytes, 8);
  putNumber(entry, static_cast<std::uint64_t>(batch.oldest), 8);
  putNumber(entry, static_cast<std::uint64_t>(batch.newest), 8);
  putNumber(entry, batch.sequence, 8);
  putNumber(entry, batch.apart ? apartFlag : 0, 8);
}

// The fields of a batch at the front of `body`, which loses them; false when
// they are not whole or hold a flag this build does not know.
bool takeFields(std::string_view& body, KeptBatch& batch) {
  if (body.size() < entryFieldsBytes) return false;
  // The flags are read before anything is stored, so a set bit other than apartFlag leaves `batch`
  // untouched.
  const std::uint64_t flags = number(body.data() + 48, 8);
  if ((flags & ~apartFlag) != 0) return false;
  batch.spoolId = number(body.data(), 8);
  batch.lines = number(body.data() + 8, 8);
  batch.textBytes = static_cast<std::size_t>(number(body.data() + 16, 8));
  batch.oldest = static_cast<std::int64_t>(number(body.data() + 24, 8));
  batch.newest = static_cast<std::int64_t>(number(body.data() + 32, 8));
  batch.sequence = number(body.data() + 40, 8);
  batch.apart = (flags & apartFlag) != 0;
  body.remove_prefix(entryFieldsBytes);
  return true;
}

bool takeNumber(std::string_view& body, std::uint64_t& value) {
  if (body.size() < 8) return false;
  value = number(body.data(), 8);
  body.remove_prefix(8);
  return true;
}

}  // namespace

std::string batchEntry(const KeptBatch& batch) {
  std::string entry;
  entry.reserve(1 + entryFieldsBytes + batch.member.size());
  entry += 'B';
  putFields(entry, batch);
  entry.append(batch.member);
  return entry;
}

// The layout is the count of replaced ids, the ids, the count of parts, then each part's 56 field
// bytes, its member length and its member.
std::string splitEntry(const std::vector<KeptBatch>& parts, const std::vector<std::uint64_t>& replaced) {
  std::string entry(1, 'S');
  putNumber(entry, replaced.size(), 8);
  for (std::uint64_t id : replaced) putNumber(entry, id, 8);
  putNumber(entry, parts.size(), 8);
  for (const KeptBatch& part : parts) {
    putFields(entry, part);
    putNumber(entry, part.member.size(), 8);
    entry.append(part.member);
  }
  return entry;
}

std::string doneEntry(std::uint64_t id) {
  std::string entry(1, 'D');
  putNumber(entry, id, 8);
  return entry;
}

SpoolEntry readEntry(std::string_view record) {
  SpoolEntry entry;
  // An empty record has no kind byte and reads as unknown.
  if (record.empty()) return entry;
  const std::string_view body = record.substr(1);
  switch (record[0]) {
    case 'F':
      // A format body may be longer than 8 bytes, while a done body must be exactly 8.
      if (body.size() < 8) return entry;
      entry.kind = SpoolEntry::Kind::format;
      entry.number = number(body.data(), 8);
      return entry;
    case 'D':
      if (body.size() != 8) return entry;
      entry.kind = SpoolEntry::Kind::done;
      entry.number = number(body.data(), 8);
      return entry;
    case 'B': {
      std::string_view rest = body;
      if (!takeFields(rest, entry.batch)) return entry;
      entry.batch.member.assign(rest);
      entry.kind = SpoolEntry::Kind::batch;
      return entry;
    }
    case 'S': {
      std::string_view rest = body;
      std::uint64_t count = 0;
      // Capping the count by the bytes left keeps a damaged count from sizing a huge vector and
      // makes every takeNumber in the next loop succeed.
      if (!takeNumber(rest, count) || count > rest.size() / 8) return entry;
      entry.replaced.resize(static_cast<std::size_t>(count));
      for (std::uint64_t& id : entry.replaced) takeNumber(rest, id);
      // Each part needs at least 56 bytes, so a larger count cannot be whole.
      if (!takeNumber(rest, count) || count > rest.size() / entryFieldsBytes) return entry;
      for (std::uint64_t i = 0; i < count; ++i) {
        KeptBatch part;
        std::uint64_t memberBytes = 0;
        if (!takeFields(rest, part) || !takeNumber(rest, memberBytes) || memberBytes > rest.size()) return entry;
        part.member.assign(rest.substr(0, static_cast<std::size_t>(memberBytes)));
        rest.remove_prefix(static_cast<std::size_t>(memberBytes));
        entry.parts.push_back(std::move(part));
      }
      // Trailing bytes after the last part make the whole split unknown.
      if (!rest.empty()) return entry;
      entry.kind = SpoolEntry::Kind::split;
      return entry;
    }
    default:
      return entry;
  }
}

// First-format batches have no sequence or flags field.
std::string batchRecord(const KeptBatch& batch) {
  std::string fields;
  putNumber(fields, batch.spoolId, 8);
  putNumber(fields, batch.lines, 8);
  putNumber(fields, batch.textBytes, 8);
  putNumber(fields, static_cast<std::uint64_t>(batch.oldest), 8);
  putNumber(fields, static_cast<std::uint64_t>(batch.newest), 8);
  return record(batchType, fields, batch.member);
}

std::string doneRecord(std::uint64_t id) {
  std::string fields;
  putNumber(fields, id, 8);
  return record(doneType, fields, {});
}

SpoolScan scanSpool(std::string_view log) {
  SpoolScan scan;
  std::vector<KeptBatch> written;
  std::unordered_map<std::uint64_t, std::size_t> liveById;  // index into `written`
  std::size_t at = 0;
  // Where the last record head begins: whether another one follows a record
  // cut short is then known at once, not by a search from every such place.
  const std::size_t lastMagic = log.rfind(std::string_view(magic, sizeof magic));
  bool inDamage = false;  // skipping bytes after a damaged record
  auto skip = [&](std::size_t bytes) {
    if (!inDamage) ++scan.skippedRecords;
    inDamage = true;
    scan.skippedBytes += bytes;
    at += bytes;
  };
  while (at < log.size()) {
    std::string_view rest = log.substr(at);
    if (rest.size() < headerBytes) {
      // Too short for a header: a torn tail if it begins like one.
      if (std::memcmp(rest.data(), magic, std::min(rest.size(), sizeof magic)) == 0) {
        scan.tornBytes = rest.size();
        break;
      }
      skip(rest.size());
      break;
    }
    if (std::memcmp(rest.data(), magic, sizeof magic) != 0) {
      skip(1);  // look for the next record byte by byte
      continue;
    }
    auto bodyBytes = static_cast<std::uint32_t>(number(rest.data() + 4, 4));
    // An impossible length is taken as damage in the head, and the scan resumes one byte on.
    if (bodyBytes > largestBody) {
      skip(1);
      continue;
    }
    std::size_t recordBytes = headerBytes + bodyBytes;
    if (recordBytes > rest.size()) {
      // Cut short: the tail of a write that never finished, or damage in the
      // length; a later whole record tells which.
      if (lastMagic == std::string_view::npos || lastMagic <= at) {
        scan.tornBytes = rest.size();
        break;
      }
      skip(1);
      continue;
    }
    std::string_view typeAndBody = rest.substr(12, 1 + bodyBytes);
    if (checksum(typeAndBody) != static_cast<std::uint32_t>(number(rest.data() + 8, 4))) {
      // A bad checksum on a record that ends exactly at the log's end is read as a torn write, not
      // as damage.
      if (recordBytes == rest.size()) {
        scan.tornBytes = rest.size();  // the last record, written in part
        break;
      }
      skip(1);
      continue;
    }
    // A good record ends a damaged run, so the next damage counts as a new skipped record.
    inDamage = false;
    unsigned char type = static_cast<unsigned char>(typeAndBody[0]);
    std::string_view body = typeAndBody.substr(1);
    // A batch must have a non-empty member; an empty one falls through and is counted as skipped.
    if (type == batchType && body.size() > batchFieldsBytes) {
      KeptBatch batch;
      batch.spoolId = number(body.data(), 8);
      batch.lines = number(body.data() + 8, 8);
      batch.textBytes = static_cast<std::size_t>(number(body.data() + 16, 8));
      batch.oldest = static_cast<std::int64_t>(number(body.data() + 24, 8));
      batch.newest = static_cast<std::int64_t>(number(body.data() + 32, 8));
      batch.member.assign(body.substr(batchFieldsBytes));
      // Ids 0 and the maximum are not kept; excluding the maximum also keeps spoolId + 1 from
      // wrapping.
      if (batch.spoolId != 0 && batch.spoolId != std::numeric_limits<std::uint64_t>::max()) {
        scan.nextId = std::max(scan.nextId, batch.spoolId + 1);
        // A repeated id points at its latest writing, so only that one is returned.
        liveById[batch.spoolId] = written.size();
        written.push_back(std::move(batch));
      }
    } else if (type == doneType && body.size() == 8) {
      ++scan.doneRecords;
      // A done record for an id that was never seen, or was already done, changes nothing.
      liveById.erase(number(body.data(), 8));
    } else {
      // A whole record of a kind this reader does not know: skipped, counted.
      ++scan.skippedRecords;
      scan.skippedBytes += recordBytes;
    }
    at += recordBytes;
  }
  // A torn tail is always the log's last bytes, so the whole records end where it begins.
  scan.wholeBytes = log.size() - scan.tornBytes;
  // The batches go out in log order, each live id only at the index that liveById holds for it.
  for (std::size_t i = 0; i < written.size(); ++i) {
    auto found = liveById.find(written[i].spoolId);
    if (found != liveById.end() && found->second == i) scan.batches.push_back(std::move(written[i]));
  }
  return scan;
}

}  // namespace brimlet::plugins::influxDbClient
