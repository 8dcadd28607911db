// A write request's delivery: everything between a batch of lines and the
// server. It owns the HTTP transfer, the compressor, the store of batches
// kept from failed posts (in memory, and on disk when the model asks), a
// server's pause, the counts and the statistics line. A send picks,
// composes, posts and settles: the batch is compressed once, posted (after
// kept batches, oldest first, in posts of bounded size), and then counted as
// posted, kept or dropped.
//
// Owned by one write request and used from its runs only (prepare, then one
// run at a time); it refers to the client's endpoint settings, which outlive
// it. With "postInBackground" a run only compresses its batch and hands it to
// the request's sender (background_sender.h), whose thread posts it: the
// sender then owns everything but what the runs hand over, and the counts,
// the kept batches and the spool are to be looked at only once it stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/background_sender.h"
#include "delivery/delivery_statistics.h"
#include "delivery/endpoint.h"
#include "delivery/kept_store.h"
#include "delivery/post_pause.h"
#include "delivery/spool_claim.h"
#include "transport/fast_gzip.h"
#include "transport/http_transfer.h"
#include "transport/post_answer.h"

namespace brimlet::plugins::influxDbClient {

// "retain": how failed posts' lines are kept.
struct Retention {
  std::size_t bytes = 0;         // at most this much line text kept
  std::int64_t nanoseconds = 0;  // kept lines older than this go before a post
  // A post that carries kept lines holds at most this much line text.
  std::size_t postBytes = 8 * 1024 * 1024;
  // Kept on disk there too, when given; synced once per post when `sync`.
  std::optional<std::filesystem::path> directory;
  bool sync = true;
  // A dry run or a check: the directory is only read, to say what it holds;
  // nothing is made, written or locked there, and none of it is posted (a
  // runner may be using it). The kept batches live in memory alone.
  bool dryRun = false;
  // Opens the directory's files; by default the disk's (openSpoolDirectory).
  // Tests stand a disk of their own in.
  std::function<std::unique_ptr<SpoolFiles>(const std::filesystem::path&)> openFiles;
};

// What the model asks of a request's delivery.
struct DeliveryOptions {
  std::optional<Retention> retention;
  std::string statisticsHead;         // of the statistics line; empty: none
  std::string name;                   // of the request in notices ("client/request")
  std::unique_ptr<SpoolClaim> claim;  // of the retention's directory, if any
  // Take a post the server refuses for some of its lines apart, so that the
  // others land.
  bool isolateRejectedLines = false;
  // Runs hand their batches to a sender of their own, which posts them on
  // its thread (with retention only; never in a dry run). With liveFirst,
  // a new batch goes before the kept ones.
  bool postInBackground = false;
  bool liveFirst = false;
};

class Delivery {
 public:
  // At most this many posts per run beyond the first, to take apart posts
  // the server refused as too large or for some of their lines.
  static constexpr int extraPostsPerRun = 64;

  Delivery() = default;
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery();

  // From the model, before prepare.
  void configure(DeliveryOptions options);

  // Sets up the transfer for `endpoint` and the compressor its "compression"
  // names, opens the spool (once: its batches go out first) and counts from
  // zero. Throws std::runtime_error when libcurl cannot be set up or another
  // process uses the spool's directory; a directory that cannot be used
  // otherwise leaves the batches in memory, with a notice.
  void prepare(const Endpoint& endpoint);
  // Tests post through a stand-in instead of the transfer.
  void postThrough(BodyPoster& standIn) { poster = &standIn; }

  // Delivers a batch of `lineCount` whole lines made by the runs from
  // `oldest` to `runTime` (nanoseconds), `timestamp` being the run's text.
  // Throws, having taken nothing, when the batch cannot be compressed; the
  // caller keeps the lines. Otherwise the lines are taken (posted, kept or
  // dropped) and the run's failure, if any, is returned as its message.
  std::optional<std::string> deliver(std::string_view lines, std::uint64_t lineCount, std::int64_t oldest,
                                     std::int64_t runTime, std::string_view timestamp);
  // Posts a body of no lines (one gzip member of empty text), which the
  // servers answer as they would a write, storing nothing; not counted. Its
  // failure, if any, as a run would report it.
  std::optional<std::string> probe();
  // The request stops, with `lines` (`lineCount` whole lines, made by the
  // runs from `oldest` to `newest`) pending. Nothing is posted: with a spool
  // the pending lines and the batches kept in memory are written to it, to
  // go out at the next start; what is lost is said, per request, and
  // returned (lines).
  std::uint64_t stop(std::string_view lines, std::uint64_t lineCount, std::int64_t oldest,
                     std::int64_t newest) noexcept;
  // Lines that never reached delivery (a batch too large to compress).
  void countDropped(std::uint64_t lines) { (sender ? runDropped : stats.linesDropped) += lines; }
  void countWritten() { ++(sender ? runWritten : stats.linesWritten); }
  // With a sender: the failures of its posts settled since the previous
  // call, as one message (the first post's, and how many more failed).
  std::optional<std::string> settledFailures() { return sender ? sender->takeFailures() : std::nullopt; }
  // With a sender: stops it (the post in flight finishes, no other starts)
  // and returns the failures no run has reported. Nothing is posted after.
  std::optional<std::string> stopSending();

  const DeliveryCounts& counts() const { return stats; }
  // The counts and what is kept, for a status file: as the statistics line
  // counts them (with a sender, as of its latest step). From the runs.
  DeliveryStatus status() const;
  // Whether the lines of failed posts are kept ("retain").
  bool keepsFailedLines() const { return retain.has_value(); }
  // Where posts go, as messages show it; empty before prepare.
  const std::string& postUrl() const { return shownPostUrl; }
  const KeptBatches& kept() const { return store.batches(); }
  bool spooling() const { return store.spooling(); }

 private:
  friend class WriteRequestProbe;  // tests and benchmarks look inside (tests/support)
  friend class BackgroundSender;   // drives the posts from its thread

  // A run's batch handed to the sender; its failure to be queued, if any.
  std::optional<std::string> handOver(std::string_view lines, std::uint64_t lineCount, std::int64_t oldest,
                                      std::int64_t runTime, std::string_view timestamp);
  // The sender's side, on its thread (or once it stopped):
  // takes in the batches the runs handed over, oldest first, and their counts;
  void takeHanded(std::vector<KeptBatch> batches, std::uint64_t written, std::uint64_t dropped);
  // the latest run that handed a batch over: its time and timestamp;
  void runHanded(std::int64_t runTime, std::string timestamp);
  // one post (or the parts of one refused), of the `live` newest batches
  // first when they are not all there is. `waits`: the next post waits for
  // the next run (a failure, a pause, nothing left).
  struct Step {
    std::optional<std::string> failure;
    bool waits = true;
  };
  Step postNext(std::size_t live);
  bool hasKept() const { return !store.batches().empty(); }
  // The status now; from the thread that posts.
  DeliveryStatus statusNow() const;
  // Posts the newest `live` batches (as many as fit in one post) ahead of
  // the others; on a failure they stay in their place among them.
  std::optional<std::string> postLive(std::size_t live);

  // One post of `body`, counted.
  PostAnswer post(const std::string& body);
  std::string compress(std::string_view text);
  // The batch of `lineCount` whole lines of `lines`, compressed.
  KeptBatch batchOf(std::string_view lines, std::uint64_t lineCount, std::int64_t oldest, std::int64_t newest);
  std::string failureMessage(const PostAnswer& answer) const { return answer.failureMessage(endpoint->shownUrl); }

  // The run's failure message, ended (with "retain" or "statistics") by what
  // became of its lines.
  std::string withFate(std::string message, std::uint64_t serial, std::uint64_t lineCount,
                       std::uint64_t droppedBefore) const;

  std::optional<std::string> deliverWithoutRetention(std::string_view lines, std::uint64_t lineCount,
                                                     std::string_view timestamp, std::int64_t runTime);
  // Posts kept batches from the oldest, bounded by postBytes per post and
  // by `budget` of time after the first post.
  std::optional<std::string> drain(std::int64_t runTime, std::string_view timestamp, std::chrono::nanoseconds budget);
  // After a refusal: posts `text` (whole lines) in halves, each halved again
  // on the same refusal, until the parts land; a line refused alone is
  // dropped. Parts go while the run has extra posts and, with a `deadline`,
  // time. What is left goes to `left` (one batch per part, posted alone
  // later) when given and resending may help, else it is dropped. Returns
  // the run's error, if any.
  // Which answers `refused` is: too large (413), or rejecting lines (400 or
  // 422 without a partial write).
  enum class Refusal { tooLarge, rejectedLines };
  using Clock = std::chrono::steady_clock;
  // A batch of the refused post: where its lines begin in the post's text.
  struct Carried {
    std::size_t firstLine;
    std::int64_t oldest;
    std::int64_t newest;
    std::uint64_t serial;
  };
  std::optional<std::string> postInParts(std::string_view text, const std::vector<Carried>& carried,
                                         const PostAnswer& refused, Refusal refusal, std::int64_t runTime,
                                         std::optional<Clock::time_point> deadline, std::vector<KeptBatch>* left);
  // The refusal a failed answer is, if taking the post apart can help.
  std::optional<Refusal> refusalOf(const PostAnswer& answer) const;

  // Counts the `lines` of a post that failed for good: dropped, but for
  // those a partial write stored.
  void settleFailed(const PostAnswer& answer, std::uint64_t lines);
  // The statistics line as one gzip member, with `keptLines` (`keptBytes`)
  // kept or waiting besides the post's own.
  std::string statisticsMember(std::string_view timestamp, std::uint64_t keptLines, std::size_t keptBytes);
  // Sends the run's statistics line alone when its last post landed without it.
  void finishStatistics(std::string_view timestamp);
  // Drops kept batches too old to post at `runTime` (before a post).
  void dropAged(std::int64_t runTime);
  // Drops the oldest kept batches beyond the byte bound (after a failure).
  void trimToBound() { store.trimTo(retain->bytes); }

  HttpTransfer transfer;  // the easy handle with its header list
  BodyPoster* poster = &transfer;
  const Endpoint* endpoint = nullptr;
  std::optional<FastGzip> fastGzip;  // with "compression": "fast" only
  std::optional<Retention> retain;
  std::string statisticsHead;
  std::string name;
  bool isolateRejectedLines = false;
  DeliveryCounts stats;
  KeptStore store{stats};
  std::unique_ptr<SpoolClaim> claim;
  bool spoolOpened = false;
  PostPause pause;
  std::optional<std::int64_t> lastDelivery;  // run time of the previous batch
  int extraPostsLeft = 0;
  std::string shownPostUrl;
  std::uint64_t batchesMade = 0;   // gives each kept batch its serial
  double textBytesPerSecond = 0;   // the pace of recent successful posts
  bool statisticsSent = false;     // in this run
  bool lastPostSucceeded = false;  // of this run (false before its first)
  // The last post's newest batch and its lines, for what became of them.
  std::uint64_t postSerial = 0;
  std::uint64_t postLines = 0;
  std::int64_t lastSuccess = 0;  // wall clock (ns) of the last post answered 2xx

  // With "postInBackground". The runs' side: their own compressor, and the
  // counts they hand over with the next batch.
  std::unique_ptr<BackgroundSender> sender;
  std::optional<FastGzip> runGzip;
  std::uint64_t runWritten = 0;
  std::uint64_t runDropped = 0;
  // The sender's side: the latest run handed over, whose statistics line
  // the next post carries (none once one has), and the lines it handed.
  std::int64_t latestRun = 0;
  std::string statisticsDue;
  std::uint64_t handedLines = 0;
  // Set by the sender's stop: a post taken apart starts no further part.
  std::atomic<bool> halting{false};
};

}  // namespace brimlet::plugins::influxDbClient
