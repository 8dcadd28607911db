/*
 * Keeps a generic element's primary key and its attributes by name, and hands out read handles
 * bound to an attribute looked up by name.
 */
#include "brimlet/model/generic_element.h"

#include "brimlet/model/attribute.h"

namespace brimlet::model {

Attribute::~Attribute() = default;

GenericElement::GenericElement(std::string primaryKey) : primaryKey_(std::move(primaryKey)) {}
GenericElement::~GenericElement() = default;

data::ReadHandle GenericElement::attributeReadHandle(std::string_view name) const {
  auto it = attributes_.find(name);
  // An unknown name gives a handle carrying noSuchAttribute rather than throwing.
  if (it == attributes_.end()) return data::ReadHandle(data::ReadHandle::Error::noSuchAttribute);
  return data::ReadHandle(data::ReadHandle::Accessor(it->second));
}

void GenericElement::setAttribute(std::string name, std::shared_ptr<const Attribute> attribute) {
  // Setting a name that already exists replaces its attribute.
  attributes_[std::move(name)] = std::move(attribute);
}

}  // namespace brimlet::model
