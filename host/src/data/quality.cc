/*
 * Maps each Quality to its display name; any value outside the three cases falls through to
 * "Unknown".
 */
#include "brimlet/data/quality.h"

namespace brimlet::data {

template <>
std::basic_string_view<char> toBasicString<char>(Quality quality) {
  switch (quality) {
    case Quality::good:
      return "Good";
    case Quality::uncertain:
      return "Uncertain";
    case Quality::bad:
      return "Bad";
  }
  return "Unknown";
}

}  // namespace brimlet::data
