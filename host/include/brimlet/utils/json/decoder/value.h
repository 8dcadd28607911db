// Read-only views of a parsed JSON document: Value, Object, Array, String and
// the Name and Value of an object's Member.
//
// A view is two words (the document and an index) and is valid as long as the
// Document it came from. Every view knows where it starts in the model file.
// Accessors of the wrong JSON type throw a located std::runtime_error with the
// host's message. Views are immutable and may be read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brimlet/api.h"
#include "brimlet/utils/json/decoder/location.h"

namespace brimlet::utils::json::decoder {

class Document;
class Object;
class Array;
class String;

namespace detail {

enum class Kind : std::uint8_t { null, boolean, number, string, object, array, name };

// One node of the parsed tree. Text nodes (strings, names, numbers) point into
// the document's text pool; containers into its child table, where an object
// lists name and value of each member one after the other.
struct Node {
  Kind kind;
  bool boolean;
  std::uint32_t offset;  // byte offset of the node's first character
  std::uint32_t first;   // text pool start, or child table start
  std::uint32_t size;    // text length, or number of elements / members
};

struct Source;

struct Tree {
  std::shared_ptr<const Source> source;
  std::vector<Node> nodes;
  std::vector<std::uint32_t> children;
  std::string text;
};

class BRIMLET_API View {
 public:
  Location location() const;
  // The place of this view in its document as a number, 0 never being used:
  // the byte offset plus one.
  unsigned position() const { return node().offset + 1; }
  bool belongsTo(const Document& document) const;

 protected:
  View(const detail::Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
  const Node& node() const { return tree_->nodes[index_]; }
  std::string_view nodeText() const { return {tree_->text.data() + node().first, node().size}; }

  const detail::Tree* tree_;
  std::uint32_t index_;
};

}  // namespace detail

// The JSON types, as named in the host's messages.
enum class Type : std::uint8_t { null, boolean, number, string, object, array };

class BRIMLET_API Value : public detail::View {
 public:
  Value(const detail::Tree* tree, std::uint32_t index) : View(tree, index) {}

  Type type() const;
  Object asObject() const;
  Array asArray() const;
  String asString() const;
  bool asBool() const;
  bool isNull() const;
  // The number exactly as written in the file, for the caller to read in the
  // precision it needs.
  std::string_view parseNumberString() const;
  // Reports that this number does not fit where it is used.
  [[noreturn]] void throwRangeError() const;
  // The same, saying what is allowed: `number 0 is out of range (allowed:
  // ALLOWED)`.
  [[noreturn]] void throwRangeError(std::string_view allowed) const;
};

// A member's name. Unescaped UTF-8 text.
class BRIMLET_API Name : public detail::View {
 public:
  Name(const detail::Tree* tree, std::uint32_t index) : View(tree, index) {}
  std::string_view view() const { return nodeText(); }
  operator std::string_view() const { return nodeText(); }
  explicit operator std::string() const { return std::string(nodeText()); }
};

struct Member {
  Name name;
  Value value;
};

// A string value. Iterates its characters (unescaped UTF-8 bytes).
class BRIMLET_API String : public detail::View {
 public:
  using Iterator = const char*;
  explicit String(const Value& value) : View(value) {}
  Iterator begin() const { return nodeText().data(); }
  Iterator end() const { return nodeText().data() + nodeText().size(); }
  void step(Iterator& it) const { ++it; }
  std::string_view view() const { return nodeText(); }
  operator std::string_view() const { return nodeText(); }
};

// An object. Iterates its members in document order, repeated names included
// where the document allows them.
class BRIMLET_API Object : public detail::View {
 public:
  class Iterator {
   public:
    Iterator(const detail::Tree* tree, const std::uint32_t* child) : tree_(tree), child_(child) {}
    Member operator*() const { return {Name(tree_, child_[0]), Value(tree_, child_[1])}; }
    Iterator& operator++() {
      child_ += 2;
      return *this;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    const detail::Tree* tree_;
    const std::uint32_t* child_;
  };

  explicit Object(const Value& value) : View(value) {}
  Iterator begin() const { return {tree_, tree_->children.data() + node().first}; }
  Iterator end() const { return {tree_, tree_->children.data() + node().first + 2 * node().size}; }
  void step(Iterator& it) const { ++it; }
  std::size_t size() const { return node().size; }
  bool empty() const { return node().size == 0; }
};

// An array. Iterates its elements in order.
class BRIMLET_API Array : public detail::View {
 public:
  class Iterator {
   public:
    Iterator(const detail::Tree* tree, const std::uint32_t* child) : tree_(tree), child_(child) {}
    Value operator*() const { return Value(tree_, *child_); }
    Iterator& operator++() {
      ++child_;
      return *this;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    const detail::Tree* tree_;
    const std::uint32_t* child_;
  };

  explicit Array(const Value& value) : View(value) {}
  Iterator begin() const { return {tree_, tree_->children.data() + node().first}; }
  Iterator end() const { return {tree_, tree_->children.data() + node().first + node().size}; }
  void step(Iterator& it) const { ++it; }
  std::size_t size() const { return node().size; }
  bool empty() const { return node().size == 0; }
};

}  // namespace brimlet::utils::json::decoder
