// Access to the current value of one attribute, or the reason there is none.
//
// A handle shares ownership of its attribute, so it stays usable as long as it
// lives. Handles are small values, copied and moved freely; one handle is used
// by one thread at a time.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>

#include "brimlet/api.h"

namespace brimlet::model {
class Attribute;
}

namespace brimlet::data {

class BRIMLET_API ReadHandle {
 public:
  enum class Error : int {
    none = 0,
    accessDenied = 1,
    noSuchAttribute = 2,
  };

  // What a working handle reads through.
  class BRIMLET_API Accessor {
   public:
    explicit Accessor(std::shared_ptr<const model::Attribute> attribute) : attribute_(std::move(attribute)) {}
    Accessor(const Accessor&) = default;
    Accessor(Accessor&&) noexcept = default;
    Accessor& operator=(const Accessor&) = default;
    Accessor& operator=(Accessor&&) noexcept = default;

    const model::Attribute* attribute() const { return attribute_.get(); }

   private:
    std::shared_ptr<const model::Attribute> attribute_;
  };

  ReadHandle() : error_(Error::noSuchAttribute) {}
  explicit ReadHandle(Error error) : error_(error) {}
  explicit ReadHandle(Accessor accessor) : accessor_(std::move(accessor)), error_(Error::none) {}

  Error error() const { return error_; }
  bool operator==(Error error) const { return error_ == error; }

  // The current value, or an empty std::any when there is none (no value, or
  // the handle carries an error, or the attribute cannot be read).
  std::any readValue() const;
  // The current value as the host writes it as text, or no text when the value
  // cannot be read or there is none.
  std::optional<std::string> readText() const;

 private:
  std::optional<Accessor> accessor_;
  Error error_;
};

}  // namespace brimlet::data
