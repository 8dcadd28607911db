// Access for writing one attribute's value, or the reason there is none.
#pragma once

#include "brimlet/api.h"
#include "brimlet/data/read_handle.h"

namespace brimlet::data {

class BRIMLET_API WriteHandle {
 public:
  using Error = ReadHandle::Error;

  WriteHandle() : error_(Error::noSuchAttribute) {}
  explicit WriteHandle(Error error) : error_(error) {}

  Error error() const { return error_; }
  bool operator==(Error error) const { return error_ == error; }

 private:
  Error error_;
};

}  // namespace brimlet::data
