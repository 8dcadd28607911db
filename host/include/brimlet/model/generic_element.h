// An element of the host's model: a named set of attributes.
//
// The host owns elements by std::shared_ptr and delivers them to whoever
// referred to them in the model file. Attributes are set up while the model is
// loaded; afterwards an element is only read, from any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "brimlet/api.h"
#include "brimlet/data/read_handle.h"

namespace brimlet::model {

class Attribute;

class BRIMLET_API GenericElement {
 public:
  explicit GenericElement(std::string primaryKey);
  GenericElement(const GenericElement&) = delete;
  GenericElement& operator=(const GenericElement&) = delete;
  virtual ~GenericElement();

  // A handle on the attribute `name`; a handle with Error::noSuchAttribute
  // when the element has none of that name.
  data::ReadHandle attributeReadHandle(std::string_view name) const;
  std::string primaryKey() const { return primaryKey_; }

  // Host side: adds or replaces an attribute.
  void setAttribute(std::string name, std::shared_ptr<const Attribute> attribute);

 private:
  std::string primaryKey_;
  std::map<std::string, std::shared_ptr<const Attribute>, std::less<>> attributes_;
};

}  // namespace brimlet::model
