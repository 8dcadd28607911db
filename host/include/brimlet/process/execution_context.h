// What the host tells a task about the run it is in.
#pragma once

#include "brimlet/api.h"
#include "brimlet/data/time_point.h"

namespace brimlet::process {

class BRIMLET_API ExecutionContext {
 public:
  explicit ExecutionContext(data::TimePoint time) : time_(time) {}

  // The time of the run: the time the host scheduled it for.
  data::TimePoint time() const { return time_; }

 private:
  data::TimePoint time_;
};

}  // namespace brimlet::process
