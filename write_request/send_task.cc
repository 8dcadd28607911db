// The task "send": one run writes a line per record into the pending batch
// and posts the batch when it holds `requests` lines, or at the end of the run
// that completes `loops` runs with pending lines.
#include <optional>
#include <stdexcept>
#include <string>

#include "line_protocol/record_writer.h"
#include "line_protocol/timestamp.h"
#include "transport/gzip.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

void WriteRequest::SentTask::operational(const process::ExecutionContext& context) { request.send(context); }

void WriteRequest::send(const process::ExecutionContext& context) {
  runTime = nanosecondsSinceEpoch(context.time());
  runTimestamp = TimestampText(context.time());  // one text for every line of the run
  const LineEnd lineEnd(runTimestamp.view());
  // With "retain" a post that fails within the run does not end it: the rest
  // of its lines are written all the same and wait, pending, for the next
  // posting point (no second post in a run that failed), and the run fails
  // at its end. Without it, the run ends there, as it always did.
  const bool keepsGoing = delivery.keepsFailedLines();
  std::optional<std::runtime_error> failure;
  for (const Record& record : records) {
    // A record whose every field was left out wrote no line: nothing to count.
    if (!writeRecord(record, lineEnd)) continue;
    if (pendingRecords == 0) pendingSince = runTime;
    delivery.countWritten();
    if (++pendingRecords < requests || failure) continue;
    if (!keepsGoing) {
      flush();
      continue;
    }
    try {
      flush();
    } catch (const std::runtime_error& error) {
      failure = error;
    }
  }
  if (!payload.empty() && ++pendingLoops >= loops && !failure) flush();
  if (statusFile) statusFile->update(delivery.status(), runTime);
  if (failure) throw *failure;
  // With "postInBackground" the posts go on the sender's thread: a run
  // reports those that failed since the previous run.
  if (std::optional<std::string> settled = delivery.settledFailures()) throw std::runtime_error(*settled);
}

bool WriteRequest::writeRecord(const Record& record, const LineEnd& end) {
  return influxDbClient::writeRecord(payload, record, end);
}

void WriteRequest::flush() {
  // A batch too large to compress would only grow with every run: it is
  // dropped with its counts, and the size error reported as usual.
  if (payload.size() > gzipSizeLimit) {
    delivery.countDropped(pendingRecords);
    payload.release();  // its memory too
    pendingRecords = 0;
    pendingLoops = 0;
    throwGzipSizeError();
  }
  // If the batch cannot be compressed, it stays for the next run.
  std::optional<std::string> failure =
      delivery.deliver(payload.view(), pendingRecords, pendingSince, runTime, runTimestamp.view());
  payload.clear();  // keeps its room for the next batch
  pendingRecords = 0;
  pendingLoops = 0;
  if (failure) throw std::runtime_error(*failure);
}

}  // namespace brimlet::plugins::influxDbClient
