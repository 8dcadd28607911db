/*
 * Records references submitted during configuration in slots_ in submission order, with index_
 * mapping each (type, reference) pair to its slot's position. Positions in the document become
 * file locations only when the resolver has a document.
 */
#include "brimlet/config/resolver.h"

#include <stdexcept>

#include "brimlet/config/unknown_parameter.h"
#include "brimlet/utils/json/decoder/exception.h"
#include "quote.h"

namespace brimlet::config {

Resolver::AbstractEntry::AbstractEntry() = default;
Resolver::AbstractEntry::~AbstractEntry() = default;

utils::json::decoder::Location Resolver::AbstractEntry::location(const Resolver& resolver, unsigned int position) {
  // Without a document there is nothing to locate against, so the location is empty.
  if (resolver.document() == nullptr) return {};
  return resolver.document()->locationOf(position);
}

Resolver::Resolver(const utils::json::decoder::Document* document) : document_(document) {}
// Entries are destroyed newest first, in case one refers to an older one.
Resolver::~Resolver() {
  while (!slots_.empty()) slots_.pop_back();
}

Resolver::AbstractEntry* Resolver::findEntry(std::type_index type, std::string_view reference) const {
  auto it = index_.find({type, std::string(reference)});
  return it == index_.end() ? nullptr : slots_[it->second].entry.get();
}

void Resolver::addEntry(std::type_index type, std::string reference, std::unique_ptr<AbstractEntry> entry) {
  // The slot's position is slots_.size() taken before the push_back below.
  index_.emplace(std::pair{type, reference}, slots_.size());
  slots_.push_back({type, std::move(reference), std::move(entry)});
}

unsigned int Resolver::positionOf(const utils::json::decoder::detail::View& view) const {
  // A view from another document, or no document at all, gives position 0.
  return document_ != nullptr && view.belongsTo(*document_) ? view.position() : 0;
}

void throwUnknownParameterError(const utils::json::decoder::Name& name) {
  // The message quotes the name and carries its location in the file.
  utils::json::decoder::throwWithLocation(name.location(),
                                          std::runtime_error("unknown parameter " + utils::string::quote(name.view())));
}

}  // namespace brimlet::config
