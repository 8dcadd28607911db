// Errors that carry the place in the model file where they were found.
//
// Exception is deliberately not a std::exception: WrappedException<E> derives
// from both Exception and E, and a second std::exception base would make a
// `catch (const std::exception&)` miss it. Catch Exception to learn where an
// error is, or E (for example std::runtime_error) to get its bare message.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "brimlet/api.h"
#include "brimlet/utils/json/decoder/location.h"

namespace brimlet::utils::json::decoder {

class BRIMLET_API Exception {
 public:
  Exception(Location location, const std::exception& error);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  virtual ~Exception();

  // "FILE:LINE:COLUMN: MESSAGE".
  virtual const char* what() const noexcept;
  const Location& location() const noexcept { return location_; }
  // The error's own text, without the location.
  const std::string& message() const noexcept { return message_; }

 private:
  Location location_;
  std::string message_;
  std::string text_;
};

namespace detail {

// An error E that also says where it was found. It is an E for everyone who
// catches E, and an Exception for everyone who asks for the place.
template <typename E>
class BRIMLET_API WrappedException : public Exception, public E {
 public:
  WrappedException(Location location, E error) : Exception(std::move(location), error), E(std::move(error)) {}
};

}  // namespace detail

// Throws `error` located at `location` when the location is valid, else the
// bare error.
template <typename E>
[[noreturn]] void throwWithLocation(const Location& location, E error) {
  if (location) throw detail::WrappedException<E>(location, std::move(error));
  throw std::move(error);
}

}  // namespace brimlet::utils::json::decoder
