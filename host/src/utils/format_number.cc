#include "brimlet/utils/numeric/format_number.h"

#include <charconv>

namespace brimlet::utils::numeric::detail {

// std::to_chars without a precision writes the shortest text that reads back
// to the same value, and plain decimal for integers.
template <typename Char, typename Number>
std::size_t formatNumber(Char* buffer, Number value) {
  auto result = std::to_chars(buffer, buffer + maxNumberLength<Number>, value);
  return static_cast<std::size_t>(result.ptr - buffer);
}

template BRIMLET_API std::size_t formatNumber<char, double>(char*, double);
template BRIMLET_API std::size_t formatNumber<char, float>(char*, float);
template BRIMLET_API std::size_t formatNumber<char, std::int64_t>(char*, std::int64_t);
template BRIMLET_API std::size_t formatNumber<char, std::uint64_t>(char*, std::uint64_t);

}  // namespace brimlet::utils::numeric::detail
