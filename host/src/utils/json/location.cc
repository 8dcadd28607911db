/*
 * Turns byte offsets in a parsed source into one-based lines and columns. The Source constructor
 * records where each line starts, skipping a leading byte-order mark. lineIndex binary-searches
 * those starts, and Location uses it for the line, the column, the line's text and a
 * file:line:column string.
 */
#include "brimlet/utils/json/decoder/location.h"

#include <algorithm>

#include "source.h"

namespace brimlet::utils::json::decoder {

namespace detail {

Source::Source(std::string name, std::string content) : fileName(std::move(name)), text(std::move(content)) {
  // The first start is the offset just past the mark, which is 3 when the text begins with one.
  lineStarts.push_back(text.starts_with(byteOrderMark) ? static_cast<std::uint32_t>(byteOrderMark.size()) : 0);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') lineStarts.push_back(static_cast<std::uint32_t>(i + 1));
}

namespace {

std::size_t lineIndex(const Source& source, std::uint32_t offset) {
  // upper_bound finds the first start beyond the offset, and the line is the one before it: with
  // starts {0, 5, 9}, offset 5 gives next at index 2, so line index 1.
  auto next = std::upper_bound(source.lineStarts.begin(), source.lineStarts.end(), offset);
  // An offset inside a byte-order mark belongs to the first line.
  return next == source.lineStarts.begin() ? 0 : static_cast<std::size_t>(next - source.lineStarts.begin()) - 1;
}

}  // namespace
}  // namespace detail

Location::Location(std::shared_ptr<const detail::Source> source, std::uint32_t offset)
    : source_(std::move(source)), offset_(offset) {}

const std::string& Location::fileName() const { return source_->fileName; }

unsigned Location::line() const { return static_cast<unsigned>(detail::lineIndex(*source_, offset_) + 1); }

unsigned Location::column() const {
  std::uint32_t start = source_->lineStarts[detail::lineIndex(*source_, offset_)];
  // Example: on the line "é=1", the '=' two bytes in skips the continuation byte of é and gets
  // column 2.
  unsigned column = 1;
  // Columns count characters: UTF-8 continuation bytes do not start one.
  for (std::uint32_t i = start; i < offset_ && i < source_->text.size(); ++i)
    if ((static_cast<unsigned char>(source_->text[i]) & 0xC0) != 0x80) ++column;
  return column;
}

std::string_view Location::lineText() const {
  std::size_t index = detail::lineIndex(*source_, offset_);
  std::string_view text = source_->text;
  std::size_t start = source_->lineStarts[index];
  // A line ends one byte before the next start, which drops its newline; the last line runs to the
  // end of the text.
  std::size_t end = index + 1 < source_->lineStarts.size() ? source_->lineStarts[index + 1] - 1 : text.size();
  // A carriage return before that newline is trimmed too, so CRLF lines carry no trailing \r.
  if (end > start && text[end - 1] == '\r') --end;
  return text.substr(start, end - start);
}

std::string Location::toString() const {
  // A Location without a source, such as the one locationOf returns for an out-of-range position,
  // prints as empty text.
  if (!source_) return {};
  return source_->fileName + ":" + std::to_string(line()) + ":" + std::to_string(column());
}

}  // namespace brimlet::utils::json::decoder
