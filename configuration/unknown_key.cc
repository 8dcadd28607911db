/*
 * Adds a "did you mean" hint to errors for unknown keys. meantKey compares the key with each known
 * key by edit distance, counting a swap of neighbours as one edit. It picks the single nearest key
 * within two edits. throwUnknownKey and passToFallback let the host raise its own error, catch it,
 * and throw it again at the key's location with the hint appended.
 */
#include "configuration/unknown_key.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "brimlet/config/unknown_parameter.h"
#include "configuration/config_reading.h"

namespace brimlet::plugins::influxDbClient {

namespace {

// Edits (insert, delete, replace a byte, or swap two neighbours) between two
// short keys.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i bytes of `a` and the first j bytes of `b`; row and
  // column 0 count pure insertions or deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of neighbours costs one: "tokne" and "token" end with "ne" and "en", so the
      // distance is 1 instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::string hinted(const std::string& message, std::string_view meant) {
  return message + " (did you mean \"" + std::string(meant) + "\"?)";
}

}  // namespace

std::optional<std::string_view> meantKey(std::string_view key, KnownKeys known) {
  // Long keys are a page of text, not a slip.
  if (key.size() > 64) return std::nullopt;
  std::optional<std::string_view> best;
  // Starting at 3 means only distances of 0, 1 or 2 can become the best.
  std::size_t bestDistance = 3;
  bool tie = false;
  for (std::string_view candidate : known) {
    std::size_t distance = editDistance(key, candidate);
    // The key is known itself, so no hint applies.
    if (distance == 0) return std::nullopt;
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
      tie = false;
    } else if (distance == bestDistance) {
      // Two candidates equally near means no hint. A later, nearer candidate clears the tie.
      tie = true;
    }
  }
  if (tie) return std::nullopt;
  return best;
}

void throwUnknownKey(const utils::json::decoder::Name& name, KnownKeys known) {
  std::optional<std::string_view> meant = meantKey(name.view(), known);
  // With no hint, the host's error goes out unchanged.
  if (!meant) config::throwUnknownParameterError(name);
  try {
    config::throwUnknownParameterError(name);
  } catch (const std::exception& error) {
    failAt(name.location(), hinted(error.what(), *meant));
  }
}

void passToFallback(const process::Microservice::FallbackConfigHandler& fallback,
                    const utils::json::decoder::Name& name, const utils::json::decoder::Value& value, KnownKeys known) {
  std::optional<std::string_view> meant = meantKey(name.view(), known);
  // With no hint, whatever the fallback throws passes through untouched.
  if (!meant) {
    fallback(name, value);
    return;
  }
  try {
    fallback(name, value);
  } catch (const std::runtime_error& error) {
    // The host's own error for the key: the same text, and the hint.
    if (!std::string_view(error.what()).starts_with("unknown parameter")) throw;
    failAt(name.location(), hinted(error.what(), *meant));
  }
}

}  // namespace brimlet::plugins::influxDbClient
