#include "write_request/retained_lines.h"

#include <charconv>
#include <limits>

namespace brimlet::plugins::influxDbClient {

namespace {

// The timestamp at the end of `line` (without its line feed). A line whose
// end does not read as one counts as new: it is kept rather than lost.
std::int64_t timestampOf(std::string_view line) {
  std::size_t space = line.rfind(' ');
  std::int64_t time = std::numeric_limits<std::int64_t>::max();
  if (space == std::string_view::npos) return time;
  const char* end = line.data() + line.size();
  auto [stop, error] = std::from_chars(line.data() + space + 1, end, time);
  if (error != std::errc() || stop != end) return std::numeric_limits<std::int64_t>::max();
  return time;
}

}  // namespace

void RetainedLines::keep(std::string_view lines) {
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t feed = lines.find('\n', at);
    std::size_t next = feed == std::string::npos ? lines.size() : feed + 1;
    std::int64_t time = timestampOf(lines.substr(at, next - at - (feed == std::string::npos ? 0 : 1)));
    if (!spans.empty() && spans.back().time == time) {
      spans.back().bytes += next - at;
      ++spans.back().lines;
    } else {
      spans.push_back({time, next - at, 1});
    }
    ++lineCount;
    at = next;
  }
  content += lines;
}

std::uint64_t RetainedLines::trimTo(std::size_t limit) {
  if (content.size() <= limit) return 0;
  // Whole spans first, then whole lines of the span that crosses the limit.
  std::size_t excess = content.size() - limit;
  std::size_t bytes = 0;
  std::uint64_t lines = 0;
  while (!spans.empty() && bytes + spans.front().bytes <= excess) {
    bytes += spans.front().bytes;
    lines += spans.front().lines;
    spans.pop_front();
  }
  std::size_t inSpan = 0;
  std::uint64_t linesInSpan = 0;
  while (bytes + inSpan < excess) {
    std::size_t feed = content.find('\n', bytes + inSpan);
    inSpan = (feed == std::string::npos ? content.size() : feed + 1) - bytes;
    ++linesInSpan;
  }
  if (linesInSpan > 0) {
    spans.front().bytes -= inSpan;
    spans.front().lines -= linesInSpan;
    if (spans.front().lines == 0) spans.pop_front();
  }
  dropFront(bytes + inSpan, lines + linesInSpan);
  return lines + linesInSpan;
}

std::uint64_t RetainedLines::dropOlderThan(std::int64_t oldest) {
  // Spans are in the order written, and a request's runs come in time
  // order: the old ones are at the front.
  std::size_t bytes = 0;
  std::uint64_t lines = 0;
  while (!spans.empty() && spans.front().time < oldest) {
    bytes += spans.front().bytes;
    lines += spans.front().lines;
    spans.pop_front();
  }
  dropFront(bytes, lines);
  return lines;
}

void RetainedLines::dropFront(std::size_t bytes, std::uint64_t lines) {
  content.erase(0, bytes);
  lineCount -= lines;
}

void RetainedLines::clear() {
  content.clear();
  spans.clear();
  lineCount = 0;
}

}  // namespace brimlet::plugins::influxDbClient
