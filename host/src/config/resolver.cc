#include "brimlet/config/resolver.h"

#include <stdexcept>

#include "brimlet/config/unknown_parameter.h"
#include "brimlet/utils/json/decoder/exception.h"

namespace brimlet::config {

Resolver::AbstractEntry::AbstractEntry() = default;
Resolver::AbstractEntry::~AbstractEntry() = default;

utils::json::decoder::Location Resolver::AbstractEntry::location(const Resolver& resolver, unsigned int position) {
  if (resolver.document() == nullptr) return {};
  return resolver.document()->locationOf(position);
}

Resolver::Resolver(const utils::json::decoder::Document* document) : document_(document) {}
Resolver::~Resolver() = default;

unsigned int Resolver::positionOf(const utils::json::decoder::detail::View& view) const {
  return document_ != nullptr && view.belongsTo(*document_) ? view.position() : 0;
}

void throwUnknownParameterError(const utils::json::decoder::Name& name) {
  utils::json::decoder::throwWithLocation(name.location(),
                                          std::runtime_error("unknown parameter \"" + std::string(name.view()) + "\""));
}

}  // namespace brimlet::config
