// Arbitrary answers, arriving in arbitrary pieces: the kept excerpt must be
// what the whole answer gives by the documented rule, and never longer than
// 483 characters (a line of 120 bytes, each shown as at most four, and the
// ellipsis for what follows it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transport/response_excerpt.h"

namespace {

// Shown safely, decoded the long way: a control character (C0, DEL, C1) and
// every byte that does not start a valid UTF-8 sequence become "\xNN".
std::string printable(const std::string& text) {
  std::string shown;
  auto escape = [&](unsigned char byte) {
    static const char hex[] = "0123456789ABCDEF";
    shown += "\\x";
    shown += hex[byte >> 4];
    shown += hex[byte & 15];
  };
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80                   ? 1
                         : lead >= 0xC0 && lead < 0xE0 ? 2
                         : lead >= 0xE0 && lead < 0xF0 ? 3
                         : lead >= 0xF0 && lead < 0xF8 ? 4
                                                       : 0;
    std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= smallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (!valid) {
      escape(lead);
      ++i;
      continue;
    }
    bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    for (std::size_t k = 0; k < length; ++k) {
      if (control) {
        escape(static_cast<unsigned char>(text[i + k]));
      } else {
        shown += text[i + k];
      }
    }
    i += length;
  }
  return shown;
}

// The rule on the whole answer: CR LF counts as LF; line feeds at the start
// and the end do not count; the first line, at most 120 bytes with its
// ellipsis, and "..." when anything was left out; then shown safely.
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
  return printable(part.substr(0, n)) + (n < part.size() ? "..." : "");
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
  if (text != reference(body) || text.size() > 483) std::abort();
  return 0;
}
