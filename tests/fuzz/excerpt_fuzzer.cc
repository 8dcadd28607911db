// Arbitrary answers, arriving in arbitrary pieces: the kept excerpt must be
// what the whole answer gives by the documented rule, and never longer than
// 123 characters (a line of 120 and the ellipsis for what follows it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transport/response_excerpt.h"

namespace {

// The rule on the whole answer: CR LF counts as LF; line feeds at the start
// and the end do not count; the first line, at most 120 characters with its
// ellipsis, and "..." when anything was left out.
std::string reference(std::string body) {
  for (std::size_t at = body.find("\r\n"); at != std::string::npos; at = body.find("\r\n", at))
    body.replace(at, 2, "\n");
  std::size_t first = body.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  std::size_t last = body.find_last_not_of('\n');
  std::string part = body.substr(first, last - first + 1);
  std::size_t n = part.find('\n');
  if (n == std::string::npos) n = part.size();
  if (n > 120) n = 117;
  return part.substr(0, n) + (n < part.size() ? "..." : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the answer arrives in.
  const std::size_t piece = data[0] % 16 + 1;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  brimlet::plugins::influxDbClient::ResponseExcerpt excerpt;
  for (std::size_t at = 0; at < body.size(); at += piece) excerpt.append(std::string_view(body).substr(at, piece));
  std::string text = excerpt.text();
  if (text != reference(body) || text.size() > 123) std::abort();
  return 0;
}
