// The task "send": one run writes a line per record into the pending batch
// and posts the batch when it holds `requests` lines, or at the end of the run
// that completes `loops` runs with pending lines.
#include "line_protocol/record_writer.h"
#include "line_protocol/timestamp.h"
#include "transport/gzip.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

void WriteRequest::SentTask::operational(const process::ExecutionContext& context) { request.send(context); }

void WriteRequest::send(const process::ExecutionContext& context) {
  const TimestampText timestamp(context.time());  // one text for every line of the run
  for (const Record& record : records) {
    // A record whose every field was left out wrote no line: nothing to count.
    if (!writeRecord(record, timestamp.view())) continue;
    if (++pendingRecords >= requests) flush();
  }
  if (payload.empty()) return;
  if (++pendingLoops >= loops) flush();
}

bool WriteRequest::writeRecord(const Record& record, std::string_view timestamp) {
  return influxDbClient::writeRecord(payload, record, timestamp);
}

void WriteRequest::flush() {
  // A batch too large to compress would only grow with every run: it is
  // dropped with its counts, and the size error reported as usual.
  if (payload.size() > gzipSizeLimit) {
    std::string().swap(payload);  // its memory too
    pendingRecords = 0;
    pendingLoops = 0;
    throwGzipSizeError();
  }
  // Compression comes first: if it fails, the batch stays for the next run.
  std::string body = gzipCompress(payload.data(), payload.size(), -1);
  payload.clear();  // keeps its capacity for the next batch
  pendingRecords = 0;
  pendingLoops = 0;
  post(body);
}

}  // namespace brimlet::plugins::influxDbClient
