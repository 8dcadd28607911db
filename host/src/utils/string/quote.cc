#include "quote.h"

namespace brimlet::utils::string {

std::string capped(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Back off to the lead byte of the character that straddles the limit.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string result(text.substr(0, cut));
  result += "...";
  return result;
}

// Built by appending: GCC 12 at -O3 warns (-Wrestrict, wrongly) about the copy
// inside `"\"" + capped(...)`.
std::string quote(std::string_view text, std::size_t limit) {
  std::string quoted = "\"";
  quoted += capped(text, limit);
  quoted += '"';
  return quoted;
}

}  // namespace brimlet::utils::string
