// Where something stands in a JSON document: the file, the 1-based line and
// the 1-based column (counted in characters, so a caret lines up under it).
//
// A default Location is invalid. A valid one shares ownership of the source
// text it points into, so it stays usable after the document is gone. Copies
// may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "brimlet/api.h"

namespace brimlet::utils::json::decoder {

namespace detail {
struct Source;
}

class BRIMLET_API Location {
 public:
  Location() = default;
  Location(std::shared_ptr<const detail::Source> source, std::uint32_t offset);

  explicit operator bool() const { return source_ != nullptr; }

  // Valid locations only.
  const std::string& fileName() const;
  unsigned line() const;
  unsigned column() const;
  // The whole line that holds the spot (without its line break), for showing
  // the spot to a person.
  std::string_view lineText() const;

  // "FILE:LINE:COLUMN", or an empty text for an invalid location.
  std::string toString() const;

 private:
  std::shared_ptr<const detail::Source> source_;
  std::uint32_t offset_ = 0;
};

}  // namespace brimlet::utils::json::decoder
