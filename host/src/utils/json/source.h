// The text of a parsed document with what is needed to turn a byte offset
// into a line and a column. Shared by the document and every location in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brimlet::utils::json::decoder::detail {

struct Source {
  Source(std::string fileName, std::string text);

  std::string fileName;
  std::string text;
  std::vector<std::uint32_t> lineStarts;  // offset of the first byte of each line
};

}  // namespace brimlet::utils::json::decoder::detail
