// How the runner writes a count with its noun: "1 task", "2 tasks", "0 runs".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brimlet::process {

// Every noun the runner counts takes a plain "s" in the plural.
inline std::string counted(std::uint64_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace brimlet::process
