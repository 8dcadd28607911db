// Number formatting of the host: the text the host writes for a number.
//
// Integers are written in plain decimal with a leading minus sign when
// negative. Floating-point numbers are written as the shortest text that reads
// back to the same value ("nan", "inf" and "-inf" for the special values).
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brimlet/api.h"

namespace brimlet::utils::numeric::detail {

// The longest text formatNumber may write for a number of type T; a buffer of
// this many characters is always enough.
template <typename T>
inline constexpr std::size_t maxNumberLength = 0;
template <>
inline constexpr std::size_t maxNumberLength<double> = 24;
template <>
inline constexpr std::size_t maxNumberLength<float> = 16;
template <>
inline constexpr std::size_t maxNumberLength<std::int64_t> = 20;
template <>
inline constexpr std::size_t maxNumberLength<std::uint64_t> = 20;

// Writes the text of `value` at `buffer`, which holds at least
// maxNumberLength<Number> characters, and returns the number of characters
// written (no terminator). Defined for Char = char and Number = double, float,
// std::int64_t and std::uint64_t.
template <typename Char, typename Number>
BRIMLET_API std::size_t formatNumber(Char* buffer, Number value);

extern template BRIMLET_API std::size_t formatNumber<char, double>(char*, double);
extern template BRIMLET_API std::size_t formatNumber<char, float>(char*, float);
extern template BRIMLET_API std::size_t formatNumber<char, std::int64_t>(char*, std::int64_t);
extern template BRIMLET_API std::size_t formatNumber<char, std::uint64_t>(char*, std::uint64_t);

}  // namespace brimlet::utils::numeric::detail
