// ASCII case folding for the protocol words a model names (URL schemes,
// header names): only A-Z fold, whatever the locale says. Pure functions.
#pragma once

#include <algorithm>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace brimlet::plugins::influxDbClient
