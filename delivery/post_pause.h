// A server's pause: after a 429 or 503 with Retry-After, a write request
// makes no post before the time the server named, by the time of its runs.
// Says when a pause starts and ends, and what became of the lines of the
// runs it held back.
//
// Owned by one write request's delivery; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "transport/post_answer.h"

namespace brimlet::plugins::influxDbClient {

class PostPause {
 public:
  // Starts a pause when `answer` asks for one (`keeping`: lines are kept
  // meanwhile, else dropped), and says so.
  void note(const PostAnswer& answer, std::int64_t runTime, const std::string& name, bool keeping);
  // Whether a post at `runTime` must wait.
  bool holds(std::int64_t runTime) const { return until && runTime < *until; }
  // Counts the lines of a run it held back.
  void heldBack(std::uint64_t lines, bool kept) { (kept ? linesKept : linesDropped) += lines; }
  // At a posting point it no longer holds: says that it is over.
  void endAt(std::int64_t runTime, const std::string& name);

 private:
  std::optional<std::int64_t> until;  // run time before which no post is made
  std::uint64_t linesKept = 0;
  std::uint64_t linesDropped = 0;
};

// "2026-12-13T06:00:00Z"
std::string utcText(std::int64_t nanoseconds);

}  // namespace brimlet::plugins::influxDbClient
