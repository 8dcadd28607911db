#include "write_request/delivery.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "brimlet/process/notice.h"
#include "transport/gunzip.h"
#include "transport/gzip.h"
#include "transport/partial_write.h"
#include "transport/query_encoding.h"
#include "transport/retry_after.h"

namespace brimlet::plugins::influxDbClient {

namespace {

// `runTime` plus `delay`, saturating: a pause that would end after the last
// time a signed count of nanoseconds holds (April 2262) lasts to that time
// instead of wrapping into the past.
std::int64_t pauseEnd(std::int64_t runTime, std::int64_t delay) {
  constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();
  if (delay <= 0) return runTime;
  return runTime > latest - delay ? latest : runTime + delay;
}

bool succeeded(const PostAnswer& answer) {
  return answer.result == CURLE_OK && answer.status >= 200 && answer.status <= 299;
}

bool tooLarge(const PostAnswer& answer) { return answer.result == CURLE_OK && answer.status == 413; }

// The lines a server that stored the rest of a post says it dropped.
std::optional<std::uint64_t> droppedOfPartialWrite(const PostAnswer& answer) {
  if (answer.result != CURLE_OK || answer.status < 400 || answer.status > 499) return std::nullopt;
  return partialWriteDropped(answer.head);
}

// "2026-12-13T06:00:00Z"
std::string utcText(std::int64_t nanoseconds) {
  std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The offsets where the lines of `text` (each ending in a line feed) begin,
// and its end.
std::vector<std::size_t> lineStarts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    starts.push_back(at + 1);
  if (starts.back() != text.size()) starts.push_back(text.size());  // a last line without its feed
  return starts;
}

}  // namespace

Delivery::~Delivery() = default;

void Delivery::configure(DeliveryOptions options) {
  retain = std::move(options.retention);
  statisticsHead = std::move(options.statisticsHead);
  name = std::move(options.name);
  claim = std::move(options.claim);
  isolateRejectedLines = options.isolateRejectedLines;
}

std::optional<Delivery::Refusal> Delivery::refusalOf(const PostAnswer& answer) const {
  if (tooLarge(answer)) return Refusal::tooLarge;
  if (isolateRejectedLines && answer.result == CURLE_OK && (answer.status == 400 || answer.status == 422) &&
      !droppedOfPartialWrite(answer))
    return Refusal::rejectedLines;
  return std::nullopt;
}

void Delivery::prepare(const Endpoint& settings) {
  endpoint = &settings;
  stats = {};  // delivery is counted from here
  if (settings.compression == Compression::fast) {
    if (!fastGzip) fastGzip.emplace();
  } else {
    fastGzip.reset();
  }

  // The configured URL is taken as written (no slash is added or removed);
  // bucket and organization are percent-encoded, so they stay one query
  // parameter each whatever they hold.
  std::string url;
  std::vector<std::string> headerLines;
  if (settings.target == Target::InfluxDB) {
    url = settings.url + "/api/v2/write?bucket=" + percentEncodeQueryValue(settings.bucket) +
          "&org=" + percentEncodeQueryValue(settings.organization);
    headerLines.push_back("Authorization: Token " + settings.token);
  } else {
    url = settings.url + "/telegraf";
  }
  headerLines.emplace_back("Content-Type: data-binary");
  headerLines.emplace_back("Content-Encoding: gzip");
  for (const auto& [header, value] : settings.headers) headerLines.push_back(header + ": " + value);
  transfer.open(url, headerLines, settings.transfer);
  shownPostUrl = settings.shownUrl + url.substr(settings.url.size());

  // The spool is read once per process: what it held goes out first.
  if (retain && retain->directory && !spoolOpened) {
    Spool::Recovered recovered;
    spoolOpened = true;
    try {
      spool = Spool::open(*retain->directory, retain->sync, recovered);
    } catch (const std::system_error& error) {
      // A directory that cannot be made or read does not keep the runner
      // from starting: the batches are kept in memory, as without one.
      spoolFailed(error);
    }
    if (!recovered.damage.empty()) process::notice(name + ": " + recovered.damage);
    std::uint64_t lines = 0;
    std::size_t bytes = 0;
    std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    for (KeptBatch& batch : recovered.batches) {
      lines += batch.lines;
      bytes += batch.textBytes;
      oldest = std::min(oldest, batch.oldest);
      queue.pushBack(std::move(batch));
    }
    if (lines != 0) {
      process::notice(name + ": spool directory \"" + retain->directory->string() + "\" holds " +
                      std::to_string(lines) + (lines == 1 ? " line" : " lines") + " (" + std::to_string(bytes) +
                      " bytes) from " + utcText(oldest) + " on; they are sent first");
    }
    stats.linesRecovered = lines;
  }
}

std::string Delivery::compress(std::string_view text) {
  if (fastGzip) return fastGzip->compress(text.data(), text.size());
  return gzipCompress(text.data(), text.size(), -1);
}

KeptBatch Delivery::batchOf(std::string_view lines, std::uint64_t lineCount, std::int64_t oldest, std::int64_t newest) {
  KeptBatch batch;
  batch.member = compress(lines);
  batch.lines = lineCount;
  batch.textBytes = lines.size();
  batch.oldest = oldest;
  batch.newest = newest;
  batch.serial = ++batchesMade;
  // The compressor's room is about half the text: a kept member holds only
  // its own bytes.
  batch.member.shrink_to_fit();
  return batch;
}

std::optional<std::string> Delivery::probe() {
  const std::string empty = compress({});
  PostAnswer answer = poster->post(empty);
  if (succeeded(answer)) return std::nullopt;
  return failureMessage(answer);
}

PostAnswer Delivery::post(const std::string& body) {
  ++stats.posts;
  PostAnswer answer = poster->post(body);
  const bool answered = answer.result == CURLE_OK;
  stats.lastStatus = answered ? answer.status : 0;
  if (!succeeded(answer)) ++stats.postsFailed;
  return answer;
}

bool Delivery::retryable(const PostAnswer& answer) {
  // Resending helps after a failed transfer, a timeout or an overloaded
  // server; it cannot help a request the server refuses.
  if (answer.result != CURLE_OK) return true;
  const long status = answer.status;
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

void Delivery::notePause(const PostAnswer& answer, std::int64_t runTime) {
  if (answer.result == CURLE_OK && (answer.status == 429 || answer.status == 503) && answer.retryAfter) {
    if (auto delay = retryAfterDelay(*answer.retryAfter, std::chrono::system_clock::now())) {
      pausedUntil = pauseEnd(runTime, std::chrono::nanoseconds(*delay).count());
      process::notice(name + ": the server asked for a pause of " + std::to_string(delay->count()) +
                      " s (Retry-After); no posts until " + utcText(*pausedUntil) +
                      (retain ? ", lines are kept meanwhile" : ", lines are dropped meanwhile"));
    }
  }
}

std::string Delivery::failureMessage(const PostAnswer& answer) const {
  if (answer.result != CURLE_OK)
    return "could not send InfluxDB write request to " + endpoint->shownUrl + ": " + answer.transportError() +
           (answer.detail.empty() ? "" : " (" + answer.detail + ")");
  char code[24];
  std::snprintf(code, sizeof code, "%03ld", answer.status);
  std::string message = "InfluxDB server " + endpoint->shownUrl + " returned HTTP response code " + code;
  if (!answer.excerpt.empty()) {
    message += ": ";
    message += answer.excerpt;
  }
  return message;
}

std::optional<std::string> Delivery::deliver(std::string_view lines, std::uint64_t lineCount, std::int64_t oldest,
                                             std::int64_t runTime, std::string_view timestamp) {
  // Kept batches drain for at most half the time since the previous batch,
  // so that draining does not make runs overrun.
  std::chrono::nanoseconds budget(0);
  if (lastDelivery && runTime > *lastDelivery) budget = std::chrono::nanoseconds((runTime - *lastDelivery) / 2);
  lastDelivery = runTime;
  extraPostsLeft = extraPostsPerRun;

  const std::uint64_t droppedBefore = stats.linesDropped;
  if (!retain) {
    std::optional<std::string> failure = deliverWithoutRetention(lines, lineCount, timestamp, runTime);
    if (!failure) return failure;
    return withFate(std::move(*failure), 0, lineCount, droppedBefore);
  }

  // Compressed once, now: kept as made if its post fails.
  KeptBatch batch = batchOf(lines, lineCount, oldest, runTime);
  const std::uint64_t serial = batch.serial;
  keep(std::move(batch));

  // A server that asked for a pause gets no post before its time; the run
  // does not fail for it.
  if (pausedUntil && runTime < *pausedUntil) {
    pausedLinesKept += lineCount;
    trimToBound();
    return std::nullopt;
  }
  if (pausedUntil) endPause();
  dropAged(runTime);
  std::optional<std::string> failure = drain(runTime, timestamp, budget);
  if (!failure) return failure;
  return withFate(std::move(*failure), serial, lineCount, droppedBefore);
}

std::string Delivery::withFate(std::string message, std::uint64_t serial, std::uint64_t lineCount,
                               std::uint64_t droppedBefore) const {
  if (!retain && statisticsHead.empty()) return message;  // as it always was
  auto lines = [](std::uint64_t count) { return std::to_string(count) + (count == 1 ? " line" : " lines"); };
  bool kept = false;
  for (std::size_t i = queue.size(); i > 0 && serial != 0; --i) {
    if (queue.at(i - 1).serial == serial) {
      kept = true;
      break;
    }
  }
  if (kept)
    return message + "; " + lines(lineCount) + " kept (" + std::to_string((queue.bytes() + 999) / 1000) +
           " kB kept in all)";
  return message + "; " + lines(stats.linesDropped - droppedBefore) + " dropped";
}

void Delivery::endPause() {
  std::string held;
  if (pausedLinesKept != 0) held = "; " + std::to_string(pausedLinesKept) + " lines held back during it are kept";
  if (pausedLinesDropped != 0) held = "; " + std::to_string(pausedLinesDropped) + " lines were dropped during it";
  process::notice(name + ": the pause the server asked for is over; posting again" + held);
  pausedUntil.reset();
  pausedLinesKept = 0;
  pausedLinesDropped = 0;
}

std::optional<std::string> Delivery::deliverWithoutRetention(std::string_view lines, std::uint64_t lineCount,
                                                             std::string_view timestamp, std::int64_t runTime) {
  if (pausedUntil && runTime < *pausedUntil) {
    stats.linesDropped += lineCount;
    pausedLinesDropped += lineCount;
    return std::nullopt;
  }
  if (pausedUntil) endPause();
  // One gzip member of the lines and the statistics line, if any.
  std::string body;
  if (statisticsHead.empty()) {
    body = compress(lines);
  } else {
    std::string text;
    text.reserve(lines.size() + 256);
    text.append(lines);
    appendStatisticsLine(text, statisticsHead, stats, 0, 0, timestamp);
    body = compress(text);
  }
  PostAnswer answer = post(body);
  if (succeeded(answer)) {
    stats.linesPosted += lineCount;
    return std::nullopt;
  }
  notePause(answer, runTime);
  if (auto refusal = refusalOf(answer)) return postInParts(lines, runTime, runTime, answer, *refusal, runTime);
  settleFailed(answer, lineCount);
  return failureMessage(answer);
}

std::optional<std::string> Delivery::drain(std::int64_t runTime, std::string_view timestamp,
                                           std::chrono::nanoseconds budget) {
  const auto start = std::chrono::steady_clock::now();
  if (spool) {
    // One sync per post that goes out: every batch is on the disk first.
    try {
      spool->sync();
    } catch (const std::exception& error) {
      spoolFailed(error);
    }
  }
  // The batch of this run is the last in the queue until it is posted.
  const std::uint64_t newLines = queue.empty() ? 0 : queue.at(queue.size() - 1).lines;
  const std::size_t newBytes = queue.empty() ? 0 : queue.at(queue.size() - 1).textBytes;
  do {
    // The oldest batches that fit in one post (at least one): at most
    // postBytes of text, and no more than the server took in the time left
    // of the budget at the pace of earlier posts, so that a long carry-over
    // does not make the run overrun.
    std::size_t limit = retain->postBytes;
    if (budget.count() > 0 && textBytesPerSecond > 0) {
      const double secondsLeft =
          std::chrono::duration<double>(budget - (std::chrono::steady_clock::now() - start)).count();
      limit = std::min(limit, static_cast<std::size_t>(std::max(0.0, secondsLeft) * textBytesPerSecond));
    }
    std::size_t count = 0;
    std::size_t text = 0;
    std::size_t members = 0;
    std::uint64_t carriedLines = 0;
    while (count < queue.size() && (count == 0 || text + queue.at(count).textBytes <= limit)) {
      text += queue.at(count).textBytes;
      members += queue.at(count).member.size();
      carriedLines += queue.at(count).lines;
      ++count;
    }
    std::string body;
    body.reserve(members + 256);
    for (std::size_t i = 0; i < count; ++i) body += queue.at(i).member;
    std::size_t carriedBytes = text;
    if (count == queue.size()) {  // kept lines are those before this run's
      carriedLines -= newLines;
      carriedBytes -= newBytes;
    }
    if (!statisticsHead.empty()) {
      std::string line;
      appendStatisticsLine(line, statisticsHead, stats, carriedLines, carriedBytes, timestamp,
                           retain->directory.has_value());
      body += compress(line);
    }

    const auto posted = std::chrono::steady_clock::now();
    PostAnswer answer = post(body);
    if (succeeded(answer)) {
      // The server's pace, for the size of the next posts.
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count();
      if (seconds > 0) {
        const double pace = static_cast<double>(text) / seconds;
        textBytesPerSecond = textBytesPerSecond > 0 ? (textBytesPerSecond + pace) / 2 : pace;
      }
      for (std::size_t i = 0; i < count; ++i) {
        KeptBatch batch = queue.popFront();
        stats.linesPosted += batch.lines;
        forget(batch);
      }
      continue;
    }
    notePause(answer, runTime);
    if (auto refusal = refusalOf(answer)) {
      // The parts are made from the text of the batches it carried.
      std::string carried;
      std::uint64_t lines = 0;
      std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
      std::int64_t newest = std::numeric_limits<std::int64_t>::min();
      for (std::size_t i = 0; i < count; ++i) {
        KeptBatch batch = queue.popFront();
        carried += batch.member;
        lines += batch.lines;
        oldest = std::min(oldest, batch.oldest);
        newest = std::max(newest, batch.newest);
        forget(batch);
      }
      std::optional<std::string> texts = gunzipMembers(carried);
      if (!texts) {
        stats.linesDropped += lines;  // a damaged member: nothing to resend
        return failureMessage(answer);
      }
      auto error = postInParts(*texts, oldest, newest, answer, *refusal, runTime);
      if (error) return error;
      continue;
    }
    if (!retryable(answer)) {
      std::uint64_t lines = 0;
      for (std::size_t i = 0; i < count; ++i) {
        KeptBatch batch = queue.popFront();
        lines += batch.lines;
        forget(batch);
      }
      settleFailed(answer, lines);
    }
    trimToBound();
    return failureMessage(answer);
  } while (!queue.empty() && std::chrono::steady_clock::now() - start < budget &&
           !(pausedUntil && runTime < *pausedUntil));
  return std::nullopt;
}

std::optional<std::string> Delivery::postInParts(std::string_view text, std::int64_t oldest, std::int64_t newest,
                                                 const PostAnswer& refused, Refusal refusal, std::int64_t runTime) {
  const std::vector<std::size_t> starts = lineStarts(text);
  const std::size_t count = starts.size() - 1;
  if (count == 0) return failureMessage(refused);
  // Ranges of lines still to post, the next one last. Together they are
  // always the lines from the first unsettled one to the end.
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  bool droppedAlone = false;
  auto split = [&](std::size_t first, std::size_t end) {
    if (end - first == 1) {
      ++stats.linesDropped;  // refused alone: it never fits, or the server rejects it
      droppedAlone = true;
      return;
    }
    std::size_t middle = first + (end - first) / 2;
    parts.emplace_back(middle, end);
    parts.emplace_back(first, middle);
  };
  split(0, count);
  std::optional<PostAnswer> failure;
  while (!parts.empty() && extraPostsLeft > 0) {
    auto [first, end] = parts.back();
    parts.pop_back();
    std::string body = compress(text.substr(starts[first], starts[end] - starts[first]));
    --extraPostsLeft;
    PostAnswer answer = post(body);
    if (succeeded(answer)) {
      stats.linesPosted += end - first;
    } else if (refusalOf(answer) == refusal) {
      split(first, end);
    } else if (droppedOfPartialWrite(answer)) {
      settleFailed(answer, end - first);  // the server stored the rest of the part
      failure = std::move(answer);
      break;
    } else {
      notePause(answer, runTime);
      parts.emplace_back(first, end);
      failure = std::move(answer);
      break;
    }
  }
  if (parts.empty()) {
    if (droppedAlone) return failureMessage(refused);
    return std::nullopt;
  }
  // What is left (the posts ran out, or a part failed otherwise): kept when
  // the failure allows, else dropped.
  const std::size_t leftFirst = parts.back().first;
  const std::uint64_t leftLines = count - leftFirst;
  std::string_view left = text.substr(starts[leftFirst]);
  if (retain && (!failure || retryable(*failure))) {
    keep(batchOf(left, leftLines, oldest, newest), true);
    trimToBound();
    if (spool) {
      try {
        spool->sync();
      } catch (const std::exception& syncError) {
        spoolFailed(syncError);
      }
    }
  } else {
    stats.linesDropped += leftLines;
  }
  return failureMessage(failure ? *failure : refused);
}

void Delivery::settleFailed(const PostAnswer& answer, std::uint64_t lines) {
  // A partial write stored the rest: only what the server names is lost.
  if (std::optional<std::uint64_t> dropped = droppedOfPartialWrite(answer)) {
    std::uint64_t lost = std::min(*dropped, lines);
    stats.linesDropped += lost;
    stats.linesPosted += lines - lost;
    return;
  }
  stats.linesDropped += lines;
}

void Delivery::keep(KeptBatch batch, bool atFront) {
  if (spool) {
    try {
      spool->append(batch);
    } catch (const std::exception& error) {
      batch.spoolId = 0;
      spoolFailed(error);
    }
  }
  if (atFront) {
    queue.pushFront(std::move(batch));
  } else {
    queue.pushBack(std::move(batch));
  }
}

void Delivery::forget(const KeptBatch& batch) {
  if (!spool || batch.spoolId == 0) return;
  try {
    spool->remove(batch.spoolId);
  } catch (const std::exception& error) {
    spoolFailed(error);
  }
}

void Delivery::spoolFailed(const std::exception& error) {
  // The disk is full or failing: the batches stay in memory, within the same
  // bound, and what the log holds goes out again after a restart.
  ++stats.spoolErrors;
  process::notice(name + ": " + error.what() + "; lines are kept in memory only from now on");
  spool.reset();
}

void Delivery::dropAged(std::int64_t runTime) {
  // Saturating: a run before 1677 has nothing older to drop.
  constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
  std::int64_t oldest = runTime < earliest + retain->nanoseconds ? earliest : runTime - retain->nanoseconds;
  stats.linesDropped += queue.dropOlderThan(oldest, [this](const KeptBatch& batch) { forget(batch); });
}

void Delivery::trimToBound() {
  stats.linesDropped += queue.trimTo(retain->bytes, [this](const KeptBatch& batch) { forget(batch); });
}

}  // namespace brimlet::plugins::influxDbClient
