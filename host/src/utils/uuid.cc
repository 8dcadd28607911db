/*
 * Formats a Uuid as lowercase hexadecimal text, each byte as two digits, high nibble first.
 */
#include "brimlet/utils/core/uuid.h"

namespace brimlet::utils::core {

std::string Uuid::toString() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Hyphens split the bytes into groups of 4, 2, 2, 2 and the rest.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes_[i] >> 4]);
    text.push_back(digits[bytes_[i] & 0xF]);
  }
  return text;
}

}  // namespace brimlet::utils::core
