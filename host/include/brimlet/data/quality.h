// The quality of a process value, and the host's names for its values.
#pragma once

#include <cstdint>
#include <string_view>

#include "brimlet/api.h"

namespace brimlet::data {

enum class Quality : std::uint8_t { bad = 0x00, uncertain = 0x40, good = 0xC0 };

// "Good", "Uncertain" or "Bad"; "Unknown" for any other byte. Defined for char.
template <typename Char>
BRIMLET_API std::basic_string_view<Char> toBasicString(Quality quality);

template <>
BRIMLET_API std::basic_string_view<char> toBasicString<char>(Quality quality);

}  // namespace brimlet::data
