// The task "send": one run writes a line per record into the pending batch
// and posts the batch when it holds `requests` lines, or at the end of the run
// that completes `loops` runs with pending lines.
#include <chrono>
#include <limits>

#include "line_protocol/record_writer.h"
#include "line_protocol/timestamp.h"
#include "transport/gzip.h"
#include "transport/retry_after.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

namespace {

// `runTime` plus `delay`, saturating: a pause that would end
// after the last time a signed count of nanoseconds holds (April 2262) lasts
// to that time instead of wrapping into the past.
std::int64_t pauseEnd(std::int64_t runTime, std::int64_t delay) {
  constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();
  if (delay <= 0) return runTime;
  return runTime > latest - delay ? latest : runTime + delay;
}

}  // namespace

void WriteRequest::SentTask::operational(const process::ExecutionContext& context) { request.send(context); }

void WriteRequest::send(const process::ExecutionContext& context) {
  runTime = nanosecondsSinceEpoch(context.time());
  runTimestamp = TimestampText(context.time());  // one text for every line of the run
  const LineEnd lineEnd(runTimestamp.view());
  for (const Record& record : records) {
    // A record whose every field was left out wrote no line: nothing to count.
    if (!writeRecord(record, lineEnd)) continue;
    ++counts.linesWritten;
    if (++pendingRecords >= requests) flush();
  }
  if (payload.empty()) return;
  if (++pendingLoops >= loops) flush();
}

bool WriteRequest::writeRecord(const Record& record, const LineEnd& end) {
  return influxDbClient::writeRecord(payload, record, end);
}

void WriteRequest::flush() {
  // A batch too large to compress would only grow with every run: it is
  // dropped with its counts, and the size error reported as usual.
  if (payload.size() > gzipSizeLimit) {
    counts.linesDropped += pendingRecords;
    payload.release();  // its memory too
    pendingRecords = 0;
    pendingLoops = 0;
    throwGzipSizeError();
  }
  // A server that asked for a pause gets no post before its time; the run
  // does not fail for it.
  if (pausedUntil && runTime < *pausedUntil) {
    setAside(true);
    return;
  }
  pausedUntil.reset();
  if (retention) {
    // Saturating: a run before 1677 has nothing older to drop.
    constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
    std::int64_t oldest = runTime < earliest + retention->nanoseconds ? earliest : runTime - retention->nanoseconds;
    counts.linesDropped += retained.dropOlderThan(oldest);
  }

  // The post: kept lines first, then the new ones, then the statistics line,
  // in one gzip member. Only kept lines or statistics cost a copy.
  const std::size_t newBytes = payload.size();
  if (!statisticsHead.empty()) {
    std::string line;
    appendStatisticsLine(line, statisticsHead, counts, retained.lines(), retained.bytes(), runTimestamp.view());
    payload.append(line);
  }
  std::string body;
  try {
    if (retained.empty()) {
      body = compress(payload.view());
    } else {
      std::string batch;
      batch.reserve(retained.bytes() + payload.size());
      batch.append(retained.text()).append(payload.view());
      body = compress(batch);
    }
  } catch (...) {
    payload.truncate(newBytes);  // if it fails, the batch stays for the next run
    throw;
  }
  payload.truncate(newBytes);  // a statistics line is never kept

  ++counts.posts;
  HttpTransfer::Answer answer = transfer.post(body);
  const bool answered = answer.result == CURLE_OK;
  counts.lastStatus = answered ? answer.status : 0;
  if (answered && answer.status >= 200 && answer.status <= 299) {
    counts.linesPosted += retained.lines() + pendingRecords;
    retained.clear();
    payload.clear();  // keeps its room for the next batch
    pendingRecords = 0;
    pendingLoops = 0;
    return;
  }
  ++counts.postsFailed;
  // Resending helps after a failed transfer, a timeout or an overloaded
  // server; it cannot help a request the server refuses.
  const long status = answer.status;
  const bool retry = !answered || status == 408 || status == 429 || (status >= 500 && status <= 599);
  if (answered && (status == 429 || status == 503) && answer.retryAfter) {
    if (auto delay = retryAfterDelay(*answer.retryAfter, std::chrono::system_clock::now()))
      pausedUntil = pauseEnd(runTime, std::chrono::nanoseconds(*delay).count());
  }
  setAside(retry);
  checkAnswer(answer);
}

std::string WriteRequest::compress(std::string_view batch) {
  if (fastGzip) return fastGzip->compress(batch.data(), batch.size());
  return gzipCompress(batch.data(), batch.size(), -1);
}

void WriteRequest::setAside(bool retry) {
  if (retention && retry) {
    retained.keep(payload.view());
    payload.clear();
    counts.linesDropped += retained.trimTo(retention->bytes);
  } else {
    counts.linesDropped += retained.lines() + pendingRecords;
    retained.clear();
    payload.clear();
  }
  pendingRecords = 0;
  pendingLoops = 0;
}

}  // namespace brimlet::plugins::influxDbClient
