// The class object of a kind of microservice. Identified by address: each
// class object is one static of its plug-in, never copied.
#pragma once

#include <string_view>

#include "brimlet/api.h"
#include "brimlet/utils/core/uuid.h"

namespace brimlet::process {

class BRIMLET_API MicroserviceClass {
 public:
  MicroserviceClass() = default;
  MicroserviceClass(const MicroserviceClass&) = delete;
  MicroserviceClass& operator=(const MicroserviceClass&) = delete;
  virtual ~MicroserviceClass();

  virtual std::string_view name() const = 0;
  virtual utils::core::Uuid uuid() const = 0;
};

}  // namespace brimlet::process
