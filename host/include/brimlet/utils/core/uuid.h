// A 16-byte UUID as the host stores it: the bytes in the order of the text
// form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx". A plain value; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "brimlet/api.h"

namespace brimlet::utils::core {

class BRIMLET_API Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Reads the 36-character text form (hex digits of either case). A literal
  // that is not a UUID fails to compile when used in a constant expression.
  static constexpr Uuid fromString(std::string_view text) {
    if (text.size() != 36) throw std::invalid_argument("malformed UUID text");
    Bytes bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        if (text[i] != '-') throw std::invalid_argument("malformed UUID text");
        ++i;
        continue;
      }
      bytes[out++] = static_cast<std::uint8_t>(hexDigit(text[i]) << 4 | hexDigit(text[i + 1]));
      i += 2;
    }
    return Uuid(bytes);
  }

  // Lower-case text form, 36 characters.
  std::string toString() const;

  constexpr const Bytes& bytes() const { return bytes_; }
  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;

 private:
  static constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("malformed UUID text");
  }

  Bytes bytes_{};
};

}  // namespace brimlet::utils::core
