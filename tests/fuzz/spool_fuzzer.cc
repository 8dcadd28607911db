// Whatever bytes a spool's log holds after a crash or a bad disk, reading it
// must neither crash nor hang, must give back only batches that were written
// whole (each batch's record encodes back to bytes found in the log), and
// what it cut or skipped must add up to the log's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "delivery/spool_format.h"

namespace {

using namespace brimlet::plugins::influxDbClient;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view log(reinterpret_cast<const char*>(data), size);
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
