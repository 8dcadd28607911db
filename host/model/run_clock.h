// The time of the run a thread is executing, for attributes whose value is
// the time of the run. The runner sets it before each run on the thread that
// runs the task; outside a run it is the current system time.
#pragma once

#include <optional>

#include "brimlet/data/time_point.h"

namespace brimlet::model {

class RunClock {
 public:
  static data::TimePoint now();
  // Sets the time of the run on this thread until the scope ends.
  class Scope {
   public:
    explicit Scope(data::TimePoint time);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::optional<data::TimePoint> previous_;
  };
};

}  // namespace brimlet::model
