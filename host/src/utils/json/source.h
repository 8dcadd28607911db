// The text of a parsed document with what is needed to turn a byte offset
// into a line and a column. Shared by the document and every location in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brimlet::utils::json::decoder::detail {

// A UTF-8 byte-order mark at the start of a text is no part of its first line.
inline constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

struct Source {
  Source(std::string fileName, std::string text);

  std::string fileName;
  std::string text;
  // Offset of the first byte of each line; the first line starts after a
  // byte-order mark.
  std::vector<std::uint32_t> lineStarts;
};

}  // namespace brimlet::utils::json::decoder::detail
