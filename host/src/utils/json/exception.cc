/*
 * Builds a decode error from a location and another exception's message, prefixing
 * "file:line:column: " when the location is set.
 */
#include "brimlet/utils/json/decoder/exception.h"

namespace brimlet::utils::json::decoder {

Exception::Exception(Location location, const std::exception& error)
    : location_(std::move(location)), message_(error.what()) {
  text_ = location_ ? location_.toString() + ": " + message_ : message_;
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return text_.c_str(); }

}  // namespace brimlet::utils::json::decoder
