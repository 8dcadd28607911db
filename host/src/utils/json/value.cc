/*
 * Gives typed access to decoded JSON values. Each accessor checks the node's kind and, on a
 * mismatch, throws through throwWithLocation with the value's position and an "expected X, found
 * Y" message. Range errors are raised the same way, quoting a number's text shortened by capped.
 */
#include "brimlet/utils/json/decoder/value.h"

#include <stdexcept>

#include "brimlet/utils/json/decoder/document.h"
#include "brimlet/utils/json/decoder/exception.h"
#include "quote.h"
#include "source.h"

namespace brimlet::utils::json::decoder {

namespace {

// Name nodes are described as strings, since member names are strings in the text.
const char* describe(detail::Kind kind) {
  switch (kind) {
    case detail::Kind::null:
      return "null";
    case detail::Kind::boolean:
      return "a boolean";
    case detail::Kind::number:
      return "a number";
    case detail::Kind::string:
    case detail::Kind::name:
      return "a string";
    case detail::Kind::object:
      return "an object";
    case detail::Kind::array:
      return "an array";
  }
  // Reached only if the kind holds a value outside the enumeration.
  return "a value";
}

}  // namespace

namespace detail {

// The location shares the tree's source pointer, so the source stays alive for as long as the
// location does.
Location View::location() const { return Location(tree_->source, node().offset); }

// Membership is decided by comparing the tree's address, not its contents.
bool View::belongsTo(const Document& document) const { return &document.tree() == tree_; }

}  // namespace detail

Type Value::type() const {
  switch (node().kind) {
    case detail::Kind::null:
      return Type::null;
    case detail::Kind::boolean:
      return Type::boolean;
    case detail::Kind::number:
      return Type::number;
    case detail::Kind::object:
      return Type::object;
    case detail::Kind::array:
      return Type::array;
    case detail::Kind::string:
    case detail::Kind::name:
      // Member names and string values both fall through to the final return and report as string.
      break;
  }
  return Type::string;
}

namespace {

[[noreturn]] void throwWrongType(const Value& value, detail::Kind kind, detail::Kind expected) {
  throwWithLocation(value.location(),
                    std::runtime_error(std::string("expected ") + describe(expected) + ", found " + describe(kind)));
}

}  // namespace

Object Value::asObject() const {
  if (node().kind != detail::Kind::object) throwWrongType(*this, node().kind, detail::Kind::object);
  return Object(*this);
}

Array Value::asArray() const {
  if (node().kind != detail::Kind::array) throwWrongType(*this, node().kind, detail::Kind::array);
  return Array(*this);
}

String Value::asString() const {
  // A name node is refused here even though type() reports it as a string, because asString
  // accepts only Kind::string.
  if (node().kind != detail::Kind::string) throwWrongType(*this, node().kind, detail::Kind::string);
  return String(*this);
}

bool Value::asBool() const {
  if (node().kind != detail::Kind::boolean) throwWrongType(*this, node().kind, detail::Kind::boolean);
  // The boolean was stored on the node when it was parsed.
  return node().boolean;
}

bool Value::isNull() const { return node().kind == detail::Kind::null; }

// Hands back the number's text exactly as written in the file; no conversion happens here.
std::string_view Value::parseNumberString() const {
  if (node().kind != detail::Kind::number) throwWrongType(*this, node().kind, detail::Kind::number);
  return nodeText();
}

// For a number the message quotes its text, capped in length, as in "number 1e999 is out of
// range"; any other kind gets a generic message.
void Value::throwRangeError() const {
  std::string what = node().kind == detail::Kind::number ? "number " + string::capped(nodeText()) + " is out of range"
                                                         : std::string("value is out of range");
  throwWithLocation(location(), std::runtime_error(what));
}

// Builds the same message with the caller's allowed text appended in parentheses.
void Value::throwRangeError(std::string_view allowed) const {
  std::string what = node().kind == detail::Kind::number ? "number " + string::capped(nodeText()) + " is out of range"
                                                         : std::string("value is out of range");
  throwWithLocation(location(), std::runtime_error(what + " (allowed: " + std::string(allowed) + ")"));
}

}  // namespace brimlet::utils::json::decoder
