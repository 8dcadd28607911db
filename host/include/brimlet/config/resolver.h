// The host's configuration resolver: references written in the model file
// (for example the name of a model element) are submitted while the model is
// loaded, because what they name may come later in the file, and are resolved
// by the host once everything is loaded.
//
// The resolver belongs to the host and lives until resolution is over. It
// keeps one entry per requested type and reference text. Used on the loading
// thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "brimlet/api.h"
#include "brimlet/utils/json/decoder/document.h"
#include "brimlet/utils/json/decoder/location.h"

namespace brimlet::config {

class BRIMLET_API Resolver {
 public:
  // One reference text of one requested type, with everyone waiting for it.
  class BRIMLET_API AbstractEntry {
   public:
    AbstractEntry();
    AbstractEntry(const AbstractEntry&) = delete;
    AbstractEntry& operator=(const AbstractEntry&) = delete;
    virtual ~AbstractEntry();

    // Where the entry was referred to, for error messages; invalid if unknown.
    virtual utils::json::decoder::Location location(const Resolver& resolver) const = 0;

    // The location of `position` (View::position()) in the resolver's
    // document; invalid for 0 or when the resolver has no document.
    static utils::json::decoder::Location location(const Resolver& resolver, unsigned int position);
  };

  // `document` is the model file being loaded; it may be null.
  explicit Resolver(const utils::json::decoder::Document* document);
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  const utils::json::decoder::Document* document() const { return document_; }

  // The position to submit for a value: its position when it belongs to this
  // resolver's document, else 0.
  unsigned int positionOf(const utils::json::decoder::detail::View& view) const;

 private:
  const utils::json::decoder::Document* document_;
  std::map<std::pair<std::type_index, std::string>, std::unique_ptr<AbstractEntry>, std::less<>> entries_;
};

}  // namespace brimlet::config
