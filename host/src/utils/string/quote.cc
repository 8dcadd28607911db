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

std::string quote(std::string_view text, std::size_t limit) { return "\"" + capped(text, limit) + "\""; }

}  // namespace brimlet::utils::string
