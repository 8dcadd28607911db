// The host's kinds of attributes, the sources of the values its model
// elements offer. Part of the host, not of the contract: plug-ins only see
// model::Attribute through read handles.
#pragma once

#include <any>

#include "brimlet/model/attribute.h"

namespace brimlet::model {

// Always the same value; an empty std::any for an attribute without value.
class ConstantAttribute : public Attribute {
 public:
  explicit ConstantAttribute(std::any value) : value_(std::move(value)) {}
  std::any read() const override;
  const std::any* fixedValue() const override { return &value_; }

 private:
  std::any value_;
};

// An attribute whose every read fails.
class UnreadableAttribute : public Attribute {
 public:
  std::any read() const override;
  bool readable() const override { return false; }
};

}  // namespace brimlet::model
