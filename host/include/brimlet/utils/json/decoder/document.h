// A parsed JSON document: the model file read once into an immutable tree
// that records where every member name, value and object starts.
//
// The Document owns the tree; the views it hands out (Value, Object, ...) are
// valid while it lives. Locations share the source text and may outlive it.
// Parsing is strict JSON (UTF-8, no comments, no trailing commas, no name
// used twice in one object, no escaped lone surrogate; a byte-order mark at
// the start is skipped); a syntax error is a located std::runtime_error. Immutable after construction, so
// any number of threads may read it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "brimlet/api.h"
#include "brimlet/utils/json/decoder/location.h"
#include "brimlet/utils/json/decoder/value.h"

namespace brimlet::utils::json::decoder {

namespace detail {
struct Source;
}

class BRIMLET_API Document {
 public:
  // Containers nested deeper than this are refused, so that neither parsing
  // nor anything walking the tree can run out of stack.
  static constexpr unsigned maxDepth = 256;

  struct Options {
    // Replace ${NAME} in string values (not in member names) with the
    // environment variable NAME; "$${" stands for a literal "${". A variable
    // that is not set is an error located at the string.
    bool expandEnvironment = false;
    // Keep every member of an object whose name an earlier member already
    // used, instead of refusing the document at the second one. For those
    // who handle repeated names themselves.
    bool allowDuplicateNames = false;
  };

  // Parses `text`; `fileName` is what locations name.
  static Document parse(std::string fileName, std::string text, const Options& options);
  static Document parse(std::string fileName, std::string text) {
    return parse(std::move(fileName), std::move(text), {});
  }
  // Reads and parses the file at `path`.
  static Document load(const std::string& path, const Options& options);
  static Document load(const std::string& path) { return load(path, {}); }

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  Value root() const { return Value(tree_.get(), 0); }
  const std::string& fileName() const;
  std::string_view text() const;
  // The location of a position given by View::position(); 0 or a position
  // beyond the text gives an invalid location.
  Location locationOf(unsigned position) const;

  const detail::Tree& tree() const { return *tree_; }

 private:
  Document(std::shared_ptr<const detail::Source> source, std::unique_ptr<detail::Tree> tree);

  std::shared_ptr<const detail::Source> source_;
  std::unique_ptr<detail::Tree> tree_;
};

}  // namespace brimlet::utils::json::decoder
