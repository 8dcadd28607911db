// An event a microservice can raise; the host connects it to whoever listens.
#pragma once

#include "brimlet/api.h"

namespace brimlet::process {

class BRIMLET_API Event {
 public:
  virtual ~Event();
};

}  // namespace brimlet::process
