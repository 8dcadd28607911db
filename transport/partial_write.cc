#include "transport/partial_write.h"

#include <cstddef>
#include <limits>
#include <string>

namespace brimlet::plugins::influxDbClient {

namespace {

constexpr std::string_view partialWrite = "partial write";
constexpr std::string_view droppedKey = "dropped=";
constexpr std::string_view unparsable = "unable to parse '";

bool reportsPartialWrite(std::string_view text) { return text.find(partialWrite) != std::string_view::npos; }

// The count closes the message (1.x may add " for database: ..."), after any
// line it echoes: only the last "dropped=" is the server's own.
std::optional<std::uint64_t> lastDropped(std::string_view text) {
  std::size_t at = text.rfind(droppedKey);
  if (at == std::string_view::npos) return std::nullopt;
  at += droppedKey.size();
  std::uint64_t count = 0;
  std::size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 19; ++at, ++digits)
    count = count * 10 + static_cast<std::uint64_t>(text[at] - '0');
  if (digits == 0) return std::nullopt;
  return count;
}

// Whether `before` ends where a piece of a parse error begins: right after
// "partial write: ", or after a line break, raw or as the JSON escape "\n"
// (and not "\\n", an echoed backslash followed by an n).
bool startsPiece(std::string_view before) {
  if (before.ends_with("partial write: ") || before.ends_with('\n')) return true;
  if (!before.ends_with("\\n")) return false;
  std::size_t backslashes = 0;
  for (std::size_t at = before.size() - 1; at > 0 && before[at - 1] == '\\'; --at) ++backslashes;
  return backslashes % 2 == 1;
}

// 1.x names each line it could not parse and stores none of them, yet counts
// them in no "dropped=". Text of an echoed line (a string field that says
// "unable to parse '") starts no piece, so it is not counted.
std::uint64_t unparsableLines(std::string_view text) {
  std::uint64_t lines = 0;
  for (std::size_t at = text.find(unparsable); at != std::string_view::npos; at = text.find(unparsable, at + 1))
    if (startsPiece(text.substr(0, at))) ++lines;
  return lines;
}

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return a > most - b ? most : a + b;
}

}  // namespace

std::optional<std::uint64_t> partialWriteDropped(std::string_view body) {
  if (!reportsPartialWrite(body)) return std::nullopt;
  std::optional<std::uint64_t> dropped = lastDropped(body);
  if (!dropped) return std::nullopt;
  return saturatingSum(*dropped, unparsableLines(body));
}

std::optional<std::uint64_t> partialWriteDropped(std::string_view head, std::string_view tail, std::uint64_t unkept) {
  if (tail.empty()) return partialWriteDropped(head);
  if (unkept == 0) {
    // One text, so that nothing met at the seam is missed or seen twice.
    std::string body;
    body.reserve(head.size() + tail.size());
    body.append(head).append(tail);
    return partialWriteDropped(body);
  }
  if (!reportsPartialWrite(head) && !reportsPartialWrite(tail)) return std::nullopt;
  std::optional<std::uint64_t> dropped = lastDropped(tail);
  if (!dropped) return std::nullopt;
  return saturatingSum(*dropped, saturatingSum(unparsableLines(head), unparsableLines(tail)));
}

}  // namespace brimlet::plugins::influxDbClient
