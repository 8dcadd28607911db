// How the host's messages quote a name or a value taken from a model file or
// a command line: whole when short, else cut, so that a huge key cannot blow
// up an error text (which is copied into every exception that carries it).
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimlet::utils::string {

// Quoted texts keep this many bytes at most before "...".
inline constexpr std::size_t quoteLimit = 200;

// `text` when it has at most `limit` bytes; else its first bytes up to
// `limit`, cut before a UTF-8 character that would not fit, then "...".
std::string capped(std::string_view text, std::size_t limit = quoteLimit);

// `"TEXT"` with TEXT capped as above.
std::string quote(std::string_view text, std::size_t limit = quoteLimit);

}  // namespace brimlet::utils::string
