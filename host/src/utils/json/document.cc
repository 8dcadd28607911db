// Parsing is done by RapidJSON's SAX reader, in place and iteratively (no
// recursion, so no stack overflow on deep input), with numbers delivered as
// their raw text. The handler builds the flat tree and records the byte offset
// where each name, value and container starts. It also refuses what the
// reader lets through but a model file must not hold: a name used twice in
// one object, and an escaped lone surrogate.
#include "brimlet/utils/json/decoder/document.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "brimlet/utils/json/decoder/exception.h"
#include "quote.h"
#include "source.h"

namespace brimlet::utils::json::decoder {

namespace {

using detail::Kind;
using detail::Node;
using detail::Tree;

// An in-place stream like RapidJSON's own, but without its copy optimisation:
// the reader then works on this very object, so Tell() is current inside the
// handler's callbacks.
class TrackedStream {
 public:
  using Ch = char;

  // Reading starts `skip` bytes in; offsets still count from `text`.
  TrackedStream(char* text, std::size_t skip) : src_(text + skip), dst_(nullptr), head_(text) {}

  Ch Peek() const { return *src_; }
  Ch Take() { return *src_++; }
  std::size_t Tell() const { return static_cast<std::size_t>(src_ - head_); }
  Ch* PutBegin() { return dst_ = src_; }
  void Put(Ch c) { *dst_++ = c; }
  void Flush() {}
  std::size_t PutEnd(Ch* begin) { return static_cast<std::size_t>(dst_ - begin); }
  Ch* Push(std::size_t count) {
    Ch* begin = dst_;
    dst_ += count;
    return begin;
  }
  void Pop(std::size_t count) { dst_ -= count; }
  const char* head() const { return head_; }

 private:
  char* src_;
  char* dst_;
  char* head_;
};

class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  TreeBuilder(Tree& tree, const TrackedStream& stream, const Document::Options& options)
      : tree_(tree),
        stream_(stream),
        expandEnvironment_(options.expandEnvironment),
        allowDuplicateNames_(options.allowDuplicateNames) {}

  bool Null() { return addScalar(Kind::null, here() - 4, false); }
  bool Bool(bool value) { return addScalar(Kind::boolean, here() - (value ? 4 : 5), value); }
  // Without copy optimisation the reader hands over the end of the number;
  // its text stands unchanged just before.
  bool RawNumber(const char*, rapidjson::SizeType length, bool) {
    std::uint32_t start = here() - length;
    return addText(Kind::number, start, stream_.head() + start, length);
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    std::string_view value(text, length);
    if (holdsSurrogate(value)) return fail(startOfString(text), "invalid JSON: \\u escape of a lone surrogate");
    if (!expandEnvironment_ || value.find('$') == std::string_view::npos)
      return addText(Kind::string, startOfString(text), text, length);
    std::string expanded;
    if (!expand(value, expanded)) return fail(startOfString(text), std::move(expanded));
    return addText(Kind::string, startOfString(text), expanded.data(), expanded.size());
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (holdsSurrogate({text, length}))
      return fail(startOfString(text), "invalid JSON: \\u escape of a lone surrogate");
    return addText(Kind::name, startOfString(text), text, length);
  }
  bool StartObject() { return open(Kind::object); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Kind::array); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool tooDeep() const { return tooDeep_; }
  // Set when the handler stopped the reader: the whole message, and where.
  const std::optional<std::string>& error() const { return error_; }
  std::uint32_t errorOffset() const { return errorOffset_; }

 private:
  std::uint32_t here() const { return static_cast<std::uint32_t>(stream_.Tell()); }
  // In-place strings are unescaped where they stand, right after the quote.
  std::uint32_t startOfString(const char* text) const { return static_cast<std::uint32_t>(text - stream_.head() - 1); }

  bool fail(std::uint32_t offset, std::string message) {
    error_ = std::move(message);
    errorOffset_ = offset;
    return false;
  }

  // RapidJSON 1.1 checks that an escaped high surrogate is followed by an
  // escaped low one, but writes a lone escaped low surrogate as the three
  // bytes ED B0..BF xx, which are not UTF-8. Raw bytes of that shape are
  // refused by the encoding check already, so any found here came from an
  // escape.
  static bool holdsSurrogate(std::string_view text) {
    for (std::size_t at = text.find('\xED'); at != std::string_view::npos; at = text.find('\xED', at + 1))
      if (at + 1 < text.size() && (static_cast<unsigned char>(text[at + 1]) & 0xE0) == 0xA0) return true;
    return false;
  }

  std::uint32_t add(Kind kind, std::uint32_t offset, bool boolean) {
    auto index = static_cast<std::uint32_t>(tree_.nodes.size());
    tree_.nodes.push_back(Node{kind, boolean, offset, 0, 0});
    if (!open_.empty()) pending_.push_back(index);
    return index;
  }

  bool addScalar(Kind kind, std::uint32_t offset, bool boolean) {
    add(kind, offset, boolean);
    return true;
  }

  bool addText(Kind kind, std::uint32_t offset, const char* text, std::size_t length) {
    std::uint32_t index = add(kind, offset, false);
    tree_.nodes[index].first = static_cast<std::uint32_t>(tree_.text.size());
    tree_.nodes[index].size = static_cast<std::uint32_t>(length);
    tree_.text.append(text, length);
    return true;
  }

  bool open(Kind kind) {
    if (open_.size() >= Document::maxDepth) {
      tooDeep_ = true;
      return false;
    }
    // The iterative reader announces a container before it takes the bracket.
    std::uint32_t index = add(kind, here(), false);
    open_.push_back({index, pending_.size()});
    return true;
  }

  // The children of the closing container are the last ones pending; they
  // move to the child table in one piece.
  bool close() {
    OpenContainer container = open_.back();
    open_.pop_back();
    Node& node = tree_.nodes[container.node];
    std::size_t count = pending_.size() - container.firstPending;
    if (node.kind == Kind::object && !allowDuplicateNames_) {
      if (auto repeated = repeatedName(container.firstPending)) {
        const Node& name = tree_.nodes[*repeated];
        return fail(name.offset, "duplicate member name " + string::quote(nameText(*repeated)));
      }
    }
    node.first = static_cast<std::uint32_t>(tree_.children.size());
    node.size = static_cast<std::uint32_t>(node.kind == Kind::object ? count / 2 : count);
    tree_.children.insert(tree_.children.end(), pending_.begin() + static_cast<std::ptrdiff_t>(container.firstPending),
                          pending_.end());
    pending_.resize(container.firstPending);
    return true;
  }

  struct OpenContainer {
    std::uint32_t node;
    std::size_t firstPending;
  };

  std::string_view nameText(std::uint32_t index) const {
    const Node& node = tree_.nodes[index];
    return {tree_.text.data() + node.first, node.size};
  }

  // The name node of the first member, in document order, whose name an
  // earlier member of the object has already used; the members are the names
  // and values pending from `firstPending`. Small objects are compared pair by
  // pair; a hash set keeps a big one linear.
  std::optional<std::uint32_t> repeatedName(std::size_t firstPending) const {
    constexpr std::size_t pairwiseLimit = 16;
    std::size_t end = pending_.size();
    if ((end - firstPending) / 2 <= pairwiseLimit) {
      for (std::size_t i = firstPending + 2; i < end; i += 2)
        for (std::size_t j = firstPending; j < i; j += 2)
          if (nameText(pending_[i]) == nameText(pending_[j])) return pending_[i];
      return std::nullopt;
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve((end - firstPending) / 2);
    for (std::size_t i = firstPending; i < end; i += 2)
      if (!seen.insert(nameText(pending_[i])).second) return pending_[i];
    return std::nullopt;
  }

  // Leaves the expansion in `out`, or on failure the reason.
  bool expand(std::string_view value, std::string& out) {
    for (std::size_t i = 0; i < value.size();) {
      if (value.compare(i, 3, "$${") == 0) {
        out += "${";
        i += 3;
      } else if (value.compare(i, 2, "${") == 0) {
        std::size_t end = value.find('}', i + 2);
        if (end == std::string_view::npos) {
          out = "unterminated \"${\" in a string";
          return false;
        }
        std::string_view reference = value.substr(i + 2, end - i - 2);
        // "${NAME:-default}" as in the shell: the default stands for a
        // variable that is unset or empty, and is taken as written (up to the
        // first "}", nothing in it expanded).
        std::optional<std::string_view> fallback;
        if (std::size_t mark = reference.find(":-"); mark != std::string_view::npos) {
          fallback = reference.substr(mark + 2);
          reference = reference.substr(0, mark);
          if (reference.empty()) {
            out = "no variable name before \":-\" in \"${\"";
            return false;
          }
        }
        std::string name(reference);
        const char* variable = name.empty() ? nullptr : std::getenv(name.c_str());
        if (fallback && (variable == nullptr || *variable == '\0')) {
          out += *fallback;
        } else if (variable == nullptr) {
          out = "environment variable " + string::quote(name) + " is not set";
          return false;
        } else {
          out += variable;
        }
        i = end + 1;
      } else {
        out += value[i++];
      }
    }
    return true;
  }

  Tree& tree_;
  const TrackedStream& stream_;
  bool expandEnvironment_;
  bool allowDuplicateNames_;
  std::optional<std::string> error_;
  std::uint32_t errorOffset_ = 0;
  std::vector<OpenContainer> open_;
  std::vector<std::uint32_t> pending_;
  bool tooDeep_ = false;
};

[[noreturn]] void throwSyntaxError(const std::shared_ptr<const detail::Source>& source, std::size_t offset,
                                   const std::string& what) {
  throwWithLocation(Location(source, static_cast<std::uint32_t>(std::min(offset, source->text.size()))),
                    std::runtime_error("invalid JSON: " + what));
}

// What a person who wrote the file by hand most likely meant to write: the
// reader's own text does not say that a comment or a trailing comma is what
// it stumbled over.
std::string hintAt(std::string_view text, std::size_t offset) {
  std::string_view rest = text.substr(std::min(offset, text.size()));
  if (rest.starts_with("//") || rest.starts_with("/*")) return " (model files are strict JSON: no comments)";
  if (offset > 0 && (rest.starts_with('}') || rest.starts_with(']'))) {
    std::size_t before = text.find_last_not_of(" \t\r\n", offset - 1);
    if (before != std::string_view::npos && text[before] == ',')
      return " (model files are strict JSON: no trailing commas)";
  }
  return {};
}

}  // namespace

Document::Document(std::shared_ptr<const detail::Source> source, std::unique_ptr<detail::Tree> tree)
    : source_(std::move(source)), tree_(std::move(tree)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::parse(std::string fileName, std::string text, const Options& options) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
    throw std::runtime_error("model file \"" + fileName + "\" is too large");
  auto source = std::make_shared<const detail::Source>(std::move(fileName), std::move(text));
  auto tree = std::make_unique<Tree>();
  tree->source = source;
  tree->nodes.reserve(source->text.size() / 8 + 1);

  // Parsed in place, so the source stays pristine. The reader's UTF-8 check
  // takes up to three bytes after a lead byte before it looks at them: the
  // padding keeps a sequence cut off by the end of the text inside the buffer.
  // Editors may start a UTF-8 file with a byte-order mark; it is no JSON.
  std::string buffer = source->text;
  buffer.append(8, '\0');
  TrackedStream stream(buffer.data(), source->lineStarts.front());
  TreeBuilder builder(*tree, stream, options);
  rapidjson::Reader reader;
  constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                             rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
  rapidjson::ParseResult result = reader.Parse<flags>(stream, builder);
  if (builder.error()) throwWithLocation(Location(source, builder.errorOffset()), std::runtime_error(*builder.error()));
  if (builder.tooDeep())
    throwSyntaxError(source, result.Offset(), "containers nested deeper than " + std::to_string(maxDepth) + " levels");
  if (result.IsError())
    throwSyntaxError(source, result.Offset(),
                     rapidjson::GetParseError_En(result.Code()) + hintAt(source->text, result.Offset()));
  // The reader stops at a NUL byte as if the text ended there.
  if (stream.Tell() < source->text.size()) throwSyntaxError(source, stream.Tell(), "NUL character in the text");
  return Document(std::move(source), std::move(tree));
}

Document Document::load(const std::string& path, const Options& options) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read model file \"" + path + "\": " + std::strerror(errno));
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) throw std::runtime_error("cannot read model file \"" + path + "\"");
  return parse(path, std::move(content).str(), options);
}

const std::string& Document::fileName() const { return source_->fileName; }

std::string_view Document::text() const { return source_->text; }

Location Document::locationOf(unsigned position) const {
  if (position == 0 || position > source_->text.size()) return {};
  return Location(source_, position - 1);
}

}  // namespace brimlet::utils::json::decoder
