/*
 * Tracks a pause the server asked for and formats times for notices. note sets the pause end from
 * a 429 or 503 answer's Retry-After, counted from the run time. holds compares later run times
 * with that end, heldBack counts the lines it held back, and endAt reports and clears the pause
 * once a run reaches the end.
 */
#include "delivery/post_pause.h"

#include <chrono>
#include <ctime>
#include <limits>

#include "brimlet/process/notice.h"
#include "transport/retry_after.h"

namespace brimlet::plugins::influxDbClient {

namespace {

// `runTime` plus `delay`, saturating: a pause that would end after the last
// time a signed count of nanoseconds holds (April 2262) lasts to that time
// instead of wrapping into the past.
std::int64_t pauseEnd(std::int64_t runTime, std::int64_t delay) {
  constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();
  // A zero or negative delay ends the pause at the run time itself, so a run at that time already
  // posts.
  if (delay <= 0) return runTime;
  // Comparing against latest - delay never forms an overflowing sum. For example, runTime = latest
  // - 5 with delay 10 gives latest.
  return runTime > latest - delay ? latest : runTime + delay;
}

}  // namespace

std::string utcText(std::int64_t nanoseconds) {
  // The division truncates, so the sub-second part is not shown.
  std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

void PostPause::note(const PostAnswer& answer, std::int64_t runTime, const std::string& name, bool keeping) {
  if (!answer.answered() || (answer.status != 429 && answer.status != 503) || !answer.pauseAsked()) return;
  auto delay = retryAfterDelay(*answer.pauseAsked(), std::chrono::system_clock::now());
  if (!delay) return;
  until = pauseEnd(runTime, std::chrono::nanoseconds(*delay).count());
  process::notice(name + ": the server asked for a pause of " + std::to_string(delay->count()) +
                  " s (Retry-After); no posts until " + utcText(*until) +
                  (keeping ? ", lines are kept meanwhile" : ", lines are dropped meanwhile"));
}

void PostPause::endAt(std::int64_t runTime, const std::string& name) {
  if (!until || runTime < *until) return;
  std::string held;
  if (linesKept != 0) held = "; " + std::to_string(linesKept) + " lines held back during it are kept";
  if (linesDropped != 0) held = "; " + std::to_string(linesDropped) + " lines were dropped during it";
  process::notice(name + ": the pause the server asked for is over; posting again" + held);
  until.reset();
  linesKept = 0;
  linesDropped = 0;
}

}  // namespace brimlet::plugins::influxDbClient
