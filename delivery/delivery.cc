#include "delivery/delivery.h"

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
#include "transport/query_encoding.h"

namespace brimlet::plugins::influxDbClient {

namespace {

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
  store.name(name);
  claim = std::move(options.claim);
  isolateRejectedLines = options.isolateRejectedLines;
  // A dry run posts to its sink as the runs go, and starts no thread.
  if (options.postInBackground && retain && !retain->dryRun)
    sender = std::make_unique<BackgroundSender>(*this, retain->bytes, options.liveFirst);
}

std::optional<std::string> Delivery::stopSending() {
  if (!sender) return std::nullopt;
  sender->stop();
  return sender->takeFailures();
}

std::optional<Delivery::Refusal> Delivery::refusalOf(const PostAnswer& answer) const {
  if (answer.tooLarge()) return Refusal::tooLarge;
  if (isolateRejectedLines && answer.refusesLines()) return Refusal::rejectedLines;
  return std::nullopt;
}

void Delivery::prepare(const Endpoint& settings) {
  // A sender started by the runs of an earlier prepare stops first; what it
  // had not taken is kept, and the next run starts it again.
  if (sender) sender->stop();
  endpoint = &settings;
  stats = {};  // delivery is counted from here
  runWritten = 0;
  runDropped = 0;
  if (settings.compression == Compression::fast) {
    if (!fastGzip) fastGzip.emplace();
    if (sender && !runGzip) runGzip.emplace();
  } else {
    fastGzip.reset();
    runGzip.reset();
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

  // The spool is read once per process: what it held goes out first. A dry
  // run only says what it holds, so that the real run still finds it all.
  if (retain && retain->directory && !spoolOpened) {
    spoolOpened = true;
    if (retain->dryRun) {
      store.describeSpool(*retain->directory);
    } else {
      stats.linesRecovered = store.openSpool(*retain->directory, retain->sync, retain->openFiles);
      // What was kept under a larger bound goes now, oldest first, counted.
      trimToBound();
    }
  }
}

std::uint64_t Delivery::stop(std::string_view lines, std::uint64_t lineCount, std::int64_t oldest,
                             std::int64_t newest) noexcept {
  auto said = [this](std::uint64_t count, const char* what) {
    if (count != 0)
      process::notice(name + ": " + std::to_string(count) + " " + what + (count == 1 ? " line" : " lines") +
                      " discarded at stop");
    return count;
  };
  std::uint64_t discarded = 0;
  try {
    // The sender finishes its post in flight and starts no other; what it
    // had not taken joins the kept batches. Posts that failed after the last
    // run are said, since no run can report them.
    if (std::optional<std::string> failure = stopSending())
      process::notice(name + ": " + *failure + " after the last run");
    std::uint64_t pendingLost = lineCount;
    if (store.spooling() && lineCount != 0) {
      store.keep(batchOf(lines, lineCount, oldest, newest));
      pendingLost = 0;
    }
    discarded += said(pendingLost, "pending");
    discarded += said(store.stop(), "kept");
    // What waits on disk for the next start, so that a stop ends the story.
    std::uint64_t staying = 0;
    if (store.spooling())
      for (std::size_t i = 0; i < store.batches().size(); ++i)
        if (store.batches().at(i).spoolId != 0) staying += store.batches().at(i).lines;
    if (staying != 0)
      process::notice(name + ": " + std::to_string(staying) + (staying == 1 ? " line stays" : " lines stay") +
                      " in the spool");
  } catch (const std::exception& error) {
    // A stop never throws: what could not be saved is said.
    process::notice(name + ": " + error.what() + " at stop");
  }
  return discarded;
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
  if (answer.succeeded()) return std::nullopt;
  return failureMessage(answer);
}

PostAnswer Delivery::post(const std::string& body) {
  ++stats.posts;
  PostAnswer answer = poster->post(body);
  stats.lastStatus = answer.answered() ? answer.status : 0;
  if (!answer.succeeded()) ++stats.postsFailed;
  if (answer.succeeded())
    lastSuccess =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
  lastPostSucceeded = answer.succeeded();
  return answer;
}

std::optional<std::string> Delivery::deliver(std::string_view lines, std::uint64_t lineCount, std::int64_t oldest,
                                             std::int64_t runTime, std::string_view timestamp) {
  // With a sender the run only hands its batch over: everything below is
  // the sender's.
  if (sender) return handOver(lines, lineCount, oldest, runTime, timestamp);
  // Kept batches drain for at most half the time since the previous batch,
  // so that draining does not make runs overrun.
  std::chrono::nanoseconds budget(0);
  if (lastDelivery && runTime > *lastDelivery) budget = std::chrono::nanoseconds((runTime - *lastDelivery) / 2);
  lastDelivery = runTime;
  extraPostsLeft = extraPostsPerRun;
  statisticsSent = false;
  lastPostSucceeded = false;

  const std::uint64_t droppedBefore = stats.linesDropped;
  if (!retain) {
    std::optional<std::string> failure = deliverWithoutRetention(lines, lineCount, timestamp, runTime);
    finishStatistics(timestamp);
    if (!failure) return failure;
    return withFate(std::move(*failure), 0, lineCount, droppedBefore);
  }

  // Compressed once, now: kept as made if its post fails.
  KeptBatch batch = batchOf(lines, lineCount, oldest, runTime);
  const std::uint64_t serial = batch.serial;
  store.keep(std::move(batch));

  // A server that asked for a pause gets no post before its time; the run
  // does not fail for it.
  if (pause.holds(runTime)) {
    pause.heldBack(lineCount, true);
    trimToBound();
    store.sync();  // no post goes out to sync before, so the run does
    return std::nullopt;
  }
  pause.endAt(runTime, name);
  dropAged(runTime);
  std::optional<std::string> failure = drain(runTime, timestamp, budget);
  finishStatistics(timestamp);
  if (!failure) return failure;
  return withFate(std::move(*failure), serial, lineCount, droppedBefore);
}

std::string Delivery::withFate(std::string message, std::uint64_t serial, std::uint64_t lineCount,
                               std::uint64_t droppedBefore) const {
  if (!retain && statisticsHead.empty()) return message;  // as it always was
  auto lines = [](std::uint64_t count) { return std::to_string(count) + (count == 1 ? " line" : " lines"); };
  bool kept = false;
  const KeptBatches& queue = store.batches();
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

std::optional<std::string> Delivery::deliverWithoutRetention(std::string_view lines, std::uint64_t lineCount,
                                                             std::string_view timestamp, std::int64_t runTime) {
  if (pause.holds(runTime)) {
    stats.linesDropped += lineCount;
    pause.heldBack(lineCount, false);
    return std::nullopt;
  }
  pause.endAt(runTime, name);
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
  if (answer.succeeded()) {
    statisticsSent = !statisticsHead.empty();
    stats.linesPosted += lineCount;
    return std::nullopt;
  }
  pause.note(answer, runTime, name, retain.has_value());
  if (auto refusal = refusalOf(answer))
    return postInParts(lines, {{0, runTime, runTime, 0}}, answer, *refusal, runTime, std::nullopt, nullptr);
  settleFailed(answer, lineCount);
  return failureMessage(answer);
}

std::optional<std::string> Delivery::drain(std::int64_t runTime, std::string_view timestamp,
                                           std::chrono::nanoseconds budget) {
  const auto start = std::chrono::steady_clock::now();
  // One sync per post that goes out: every batch is on the disk first.
  store.sync();
  const KeptBatches& queue = store.batches();
  // The batch of this run is the last in the queue until it is posted.
  const std::uint64_t newLines = queue.empty() ? 0 : queue.at(queue.size() - 1).lines;
  const std::size_t newBytes = queue.empty() ? 0 : queue.at(queue.size() - 1).textBytes;
  do {
    // The part of a post taken apart waits for the next run's extra posts:
    // taking it apart further now could only halve it without a post.
    if (queue.at(0).apart && extraPostsLeft == 0) break;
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
    // A batch left of a post taken apart goes alone: the lines the server
    // refused never ride with others.
    while (count < queue.size() && (count == 0 || (!queue.at(0).apart && !queue.at(count).apart &&
                                                   text + queue.at(count).textBytes <= limit))) {
      text += queue.at(count).textBytes;
      members += queue.at(count).member.size();
      carriedLines += queue.at(count).lines;
      ++count;
    }
    postSerial = queue.at(count - 1).serial;
    postLines = carriedLines;
    std::string body;
    body.reserve(members + 256);
    for (std::size_t i = 0; i < count; ++i) body += queue.at(i).member;
    // The post that takes this run's own batch is its last: it carries the
    // run's statistics line, counting every line kept but its own. A
    // sender's first post after a run carries that run's, counting every
    // line kept but those the post carries.
    const bool carriesStatistics = !statisticsHead.empty() && (sender ? !statisticsDue.empty() : count == queue.size());
    if (carriesStatistics && sender) {
      body += statisticsMember(timestamp, queue.lines() - carriedLines, queue.bytes() - text);
    } else if (carriesStatistics) {
      body += statisticsMember(timestamp, queue.lines() - newLines, queue.bytes() - newBytes);
    }
    const auto posted = std::chrono::steady_clock::now();
    PostAnswer answer = post(body);
    if (answer.succeeded() && carriesStatistics) statisticsSent = true;
    if (answer.succeeded()) {
      // The server's pace, for the size of the next posts.
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count();
      if (seconds > 0) {
        const double pace = static_cast<double>(text) / seconds;
        textBytesPerSecond = textBytesPerSecond > 0 ? (textBytesPerSecond + pace) / 2 : pace;
      }
      for (std::size_t i = 0; i < count; ++i) stats.linesPosted += store.settleFront().lines;
      continue;
    }
    pause.note(answer, runTime, name, true);
    if (auto refusal = refusalOf(answer)) {
      // The parts are made from the text of the batches it carried, which
      // stay in the queue (and live on disk) until the parts are settled.
      std::string carriedMembers;
      std::vector<Carried> carried;
      std::uint64_t lines = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const KeptBatch& batch = queue.at(i);
        carriedMembers += batch.member;
        carried.push_back({static_cast<std::size_t>(lines), batch.oldest, batch.newest, batch.serial});
        lines += batch.lines;
      }
      std::optional<std::string> texts = gunzipMembers(carriedMembers);
      if (!texts) {
        for (std::size_t i = 0; i < count; ++i) store.settleFront();
        stats.linesDropped += lines;  // a damaged member: nothing to resend
        return failureMessage(answer);
      }
      std::optional<Clock::time_point> deadline;
      if (budget.count() > 0) deadline = start + budget;
      std::vector<KeptBatch> left;
      auto error = postInParts(*texts, carried, answer, *refusal, runTime, deadline, &left);
      store.replaceFront(count, std::move(left));
      if (error) {
        trimToBound();
        return error;
      }
      continue;
    }
    if (!answer.retryable()) {
      std::uint64_t lines = 0;
      for (std::size_t i = 0; i < count; ++i) lines += store.settleFront().lines;
      settleFailed(answer, lines);
    }
    trimToBound();
    return failureMessage(answer);
  } while (!queue.empty() && std::chrono::steady_clock::now() - start < budget && !pause.holds(runTime));
  return std::nullopt;
}

std::optional<std::string> Delivery::postInParts(std::string_view text, const std::vector<Carried>& carried,
                                                 const PostAnswer& refused, Refusal refusal, std::int64_t runTime,
                                                 std::optional<Clock::time_point> deadline,
                                                 std::vector<KeptBatch>* left) {
  const std::vector<std::size_t> starts = lineStarts(text);
  const std::size_t count = starts.size() - 1;
  if (count == 0) return failureMessage(refused);
  // Ranges of lines still to post, the next one last: together always in
  // line order, from the back.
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
  bool dropRest = false;
  // Parts go out while the run has extra posts and time left; a part the
  // server stored but for some lines is settled, and the others still go.
  while (!parts.empty() && extraPostsLeft > 0 && !(deadline && Clock::now() >= *deadline) && !halting) {
    auto [first, end] = parts.back();
    parts.pop_back();
    std::string body = compress(text.substr(starts[first], starts[end] - starts[first]));
    --extraPostsLeft;
    PostAnswer answer = post(body);
    if (answer.succeeded()) {
      stats.linesPosted += end - first;
    } else if (refusalOf(answer) == refusal) {
      split(first, end);
    } else if (answer.partialWriteDropped()) {
      settleFailed(answer, end - first);  // the server stored the rest of the part
      if (!failure) failure = std::move(answer);
    } else {
      pause.note(answer, runTime, name, retain.has_value());
      parts.emplace_back(first, end);
      dropRest = !answer.retryable();  // resending cannot help
      failure = std::move(answer);
      break;
    }
  }
  if (parts.empty()) {
    if (failure) return failureMessage(*failure);
    if (droppedAlone) return failureMessage(refused);
    return std::nullopt;
  }
  // What is left (the posts or the time ran out, or a part failed so that
  // resending may help): each part a batch of its own, posted alone and
  // taken apart further at the next posting point. Else dropped.
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    auto [first, end] = *part;
    if (left == nullptr || dropRest) {
      stats.linesDropped += end - first;
      continue;
    }
    // The times of the batches the part's lines came from.
    std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    std::uint64_t serial = 0;
    for (std::size_t i = 0; i < carried.size(); ++i) {
      const std::size_t from = carried[i].firstLine;
      const std::size_t to = i + 1 < carried.size() ? carried[i + 1].firstLine : count;
      if (to <= first || from >= end) continue;
      oldest = std::min(oldest, carried[i].oldest);
      newest = std::max(newest, carried[i].newest);
      serial = carried[i].serial;
    }
    KeptBatch batch = batchOf(text.substr(starts[first], starts[end] - starts[first]), end - first, oldest, newest);
    batch.serial = serial;  // its lines' fate is that run's
    batch.apart = true;
    left->push_back(std::move(batch));
  }
  return failureMessage(failure ? *failure : refused);
}

std::string Delivery::statisticsMember(std::string_view timestamp, std::uint64_t keptLines, std::size_t keptBytes) {
  std::string line;
  appendStatisticsLine(line, statisticsHead, stats, keptLines, keptBytes, timestamp,
                       retain && retain->directory.has_value());
  return compress(line);
}

void Delivery::finishStatistics(std::string_view timestamp) {
  // A run whose last post landed without its statistics line (the drain
  // ended on its time, or parts went after a refusal) sends it alone, so
  // that every run that posts reports once.
  if (statisticsHead.empty() || statisticsSent || !lastPostSucceeded) return;
  const KeptBatches& queue = store.batches();
  post(statisticsMember(timestamp, queue.lines(), queue.bytes()));
  statisticsSent = true;
}

void Delivery::settleFailed(const PostAnswer& answer, std::uint64_t lines) {
  // A partial write stored the rest: only what the server names is lost.
  if (std::optional<std::uint64_t> dropped = answer.partialWriteDropped()) {
    std::uint64_t lost = std::min(*dropped, lines);
    stats.linesDropped += lost;
    stats.linesPosted += lines - lost;
    return;
  }
  stats.linesDropped += lines;
}

void Delivery::dropAged(std::int64_t runTime) {
  // Saturating: a run before 1677 has nothing older to drop.
  constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
  std::int64_t oldest = runTime < earliest + retain->nanoseconds ? earliest : runTime - retain->nanoseconds;
  store.dropOlderThan(oldest);
}

DeliveryStatus Delivery::status() const {
  // Once the sender stopped (or before it started) everything is here.
  return sender && sender->running() ? sender->status() : statusNow();
}

DeliveryStatus Delivery::statusNow() const {
  DeliveryStatus status;
  status.counts = stats;
  const KeptBatches& queue = store.batches();
  status.keptLines = queue.lines();
  status.keptBytes = queue.bytes();
  status.spoolBytes = store.spoolBytes();
  for (std::size_t i = 0; i < queue.size(); ++i)
    if (status.oldestKept == 0 || queue.at(i).oldest < status.oldestKept) status.oldestKept = queue.at(i).oldest;
  status.lastSuccess = lastSuccess;
  return status;
}

std::optional<std::string> Delivery::handOver(std::string_view lines, std::uint64_t lineCount, std::int64_t oldest,
                                              std::int64_t runTime, std::string_view timestamp) {
  // Compressed on the run's thread with a compressor of its own, while the
  // text is warm; the sender only posts. A batch that cannot be compressed
  // throws here, having taken nothing.
  KeptBatch batch;
  if (runGzip) {
    batch.member = runGzip->compress(lines.data(), lines.size());
  } else {
    batch.member = gzipCompress(lines.data(), lines.size(), -1);
  }
  batch.member.shrink_to_fit();
  batch.lines = lineCount;
  batch.textBytes = lines.size();
  batch.oldest = oldest;
  batch.newest = runTime;
  if (!sender->running()) sender->start();  // by the first run after a prepare
  const std::uint64_t written = std::exchange(runWritten, 0);
  const std::uint64_t dropped = std::exchange(runDropped, 0);
  if (sender->handOver(std::move(batch), written, dropped, runTime, std::string(timestamp))) return std::nullopt;
  return "the batches waiting for the post in flight to " + shownPostUrl + " hold " + std::to_string(retain->bytes) +
         " bytes of lines already; " + std::to_string(lineCount) + (lineCount == 1 ? " line" : " lines") + " dropped";
}

void Delivery::takeHanded(std::vector<KeptBatch> batches, std::uint64_t written, std::uint64_t dropped) {
  stats.linesWritten += written;
  stats.linesDropped += dropped;
  handedLines = 0;
  if (batches.empty()) return;
  for (KeptBatch& batch : batches) {
    batch.serial = ++batchesMade;
    handedLines += batch.lines;
    store.keep(std::move(batch));  // on disk before any post
  }
  trimToBound();
}

void Delivery::runHanded(std::int64_t runTime, std::string timestamp) {
  latestRun = runTime;
  if (!statisticsHead.empty()) statisticsDue = std::move(timestamp);
}

Delivery::Step Delivery::postNext(std::size_t live) {
  Step step;
  extraPostsLeft = extraPostsPerRun;
  statisticsSent = false;
  lastPostSucceeded = false;
  // Pauses and ages go by the time of the runs, as when runs posted.
  if (pause.holds(latestRun)) {
    pause.heldBack(handedLines, true);
    store.sync();  // no post goes out to sync before
    return step;
  }
  pause.endAt(latestRun, name);
  dropAged(latestRun);
  const KeptBatches& queue = store.batches();
  if (queue.empty()) return step;
  live = std::min(live, queue.size());
  const std::uint64_t droppedBefore = stats.linesDropped;
  std::optional<std::string> failure =
      live != 0 && live < queue.size() ? postLive(live) : drain(latestRun, statisticsDue, std::chrono::nanoseconds(0));
  // The run's statistics line goes alone when its post landed without it
  // (parts went after a refusal).
  if (!statisticsHead.empty() && !statisticsDue.empty() && !statisticsSent && lastPostSucceeded &&
      post(statisticsMember(statisticsDue, queue.lines(), queue.bytes())).succeeded())
    statisticsSent = true;
  if (statisticsSent) statisticsDue.clear();
  if (failure) {
    step.failure = withFate(std::move(*failure), postSerial, postLines, droppedBefore);
    return step;
  }
  step.waits = queue.empty() || pause.holds(latestRun);
  return step;
}

std::optional<std::string> Delivery::postLive(std::size_t live) {
  store.sync();  // every batch is on the disk before its post
  const KeptBatches& queue = store.batches();
  // The newest batches that fit in one post (at least one), in their order.
  std::size_t count = 0;
  std::size_t text = 0;
  std::size_t members = 0;
  std::uint64_t lines = 0;
  while (count < live) {
    const KeptBatch& batch = queue.at(queue.size() - 1 - count);
    if (count != 0 && text + batch.textBytes > retain->postBytes) break;
    text += batch.textBytes;
    members += batch.member.size();
    lines += batch.lines;
    ++count;
  }
  std::string body;
  body.reserve(members + 256);
  for (std::size_t i = queue.size() - count; i < queue.size(); ++i) body += queue.at(i).member;
  const bool carriesStatistics = !statisticsHead.empty() && !statisticsDue.empty();
  if (carriesStatistics) body += statisticsMember(statisticsDue, queue.lines() - lines, queue.bytes() - text);
  postSerial = queue.at(queue.size() - 1).serial;
  postLines = lines;
  PostAnswer answer = post(body);
  if (answer.succeeded()) {
    if (carriesStatistics) statisticsSent = true;
    for (std::size_t i = 0; i < count; ++i) stats.linesPosted += store.settleBack().lines;
    return std::nullopt;
  }
  pause.note(answer, latestRun, name, true);
  // Lines refused for good go; the others wait in their place among the
  // kept batches (a post refused as too large, or for some of its lines, is
  // taken apart when its turn comes).
  if (!answer.retryable() && !refusalOf(answer)) {
    for (std::size_t i = 0; i < count; ++i) store.settleBack();
    settleFailed(answer, lines);
  }
  trimToBound();
  return failureMessage(answer);
}

}  // namespace brimlet::plugins::influxDbClient
