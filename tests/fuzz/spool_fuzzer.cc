// Whatever bytes a spool's files hold after a crash or a bad disk, reading
// them must neither crash nor hang, must give back only what was written
// whole, and what was cut or skipped must add up to the file's size: as a
// segment (records in blocks, their entries), and as a log of the first
// format.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "delivery/record_log.h"
#include "delivery/spool_format.h"

namespace {

using namespace brimlet::plugins::influxDbClient;

void check(bool condition) {
  if (!condition) std::abort();
}

void readAsSegment(std::string_view file) {
  RecordLogReader reader([&](std::uint64_t offset, char* into, std::size_t count) -> std::size_t {
    if (offset >= file.size()) return 0;
    const std::size_t got = std::min<std::size_t>(count, file.size() - offset);
    std::memcpy(into, file.data() + offset, got);
    return got;
  });
  std::string record;
  std::uint64_t lastEnd = 0;
  while (reader.next(record)) {
    check(reader.wholeBytes() > lastEnd && reader.wholeBytes() <= file.size());
    check(record.size() <= reader.wholeBytes() - lastEnd);
    lastEnd = reader.wholeBytes();
    const SpoolEntry entry = readEntry(record);
    if (entry.kind == SpoolEntry::Kind::batch) check(batchEntry(entry.batch) == record);
    if (entry.kind == SpoolEntry::Kind::split) check(splitEntry(entry.parts, entry.replaced) == record);
  }
  check(reader.wholeBytes() + reader.tornBytes() == file.size());
  check(reader.damagedBytes() <= file.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view log(reinterpret_cast<const char*>(data), size);
  readAsSegment(log);
  const SpoolScan scan = scanSpool(log);
  check(scan.wholeBytes + scan.tornBytes == size);
  check(scan.skippedBytes <= size);
  for (const KeptBatch& batch : scan.batches) {
    check(batch.spoolId != 0 && batch.spoolId < scan.nextId);
    check(log.find(batchRecord(batch)) != std::string_view::npos);
  }
  // What a scan keeps reads back the same.
  std::string rewritten;
  for (const KeptBatch& batch : scan.batches) rewritten += batchRecord(batch);
  const SpoolScan again = scanSpool(rewritten);
  check(again.batches.size() == scan.batches.size());
  check(again.skippedRecords == 0 && again.tornBytes == 0);
  return 0;
}
