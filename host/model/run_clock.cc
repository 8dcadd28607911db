/*
 * A thread-local optional overrides the system clock. Each Scope saves the previous value and
 * restores it on destruction, so scopes nest.
 */
#include "run_clock.h"

#include <chrono>

namespace brimlet::model {

namespace {
thread_local std::optional<data::TimePoint> currentRun;
}

data::TimePoint RunClock::now() {
  if (currentRun) return *currentRun;
  return std::chrono::time_point_cast<data::Ticks>(std::chrono::system_clock::now());
}

RunClock::Scope::Scope(data::TimePoint time) : previous_(currentRun) { currentRun = time; }

RunClock::Scope::~Scope() { currentRun = previous_; }

}  // namespace brimlet::model
