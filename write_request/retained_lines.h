// The lines of failed posts that a write request keeps for its next post,
// bounded by bytes and by age.
//
// Whole lines only, oldest first, in the order they were written; each line's
// age is read from its own timestamp (the text after its last space). Owned
// by one write request and used from its runs only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

class RetainedLines {
 public:
  // Appends a copy of `lines` (whole lines, each ending in a line feed) after
  // the kept ones.
  void keep(std::string_view lines);
  // Drops the oldest whole lines until at most `limit` bytes are kept;
  // returns how many lines went.
  std::uint64_t trimTo(std::size_t limit);
  // Drops the lines whose timestamp (nanoseconds) is before `oldest`;
  // returns how many went.
  std::uint64_t dropOlderThan(std::int64_t oldest);
  void clear();

  const std::string& text() const { return content; }
  std::size_t bytes() const { return content.size(); }
  std::uint64_t lines() const { return lineCount; }
  bool empty() const { return content.empty(); }

 private:
  // Consecutive lines with one timestamp, as a run writes them.
  struct Span {
    std::int64_t time;
    std::size_t bytes;
    std::uint64_t lines;
  };

  // Removes `bytes` (whole lines, `lines` of them) from the front.
  void dropFront(std::size_t bytes, std::uint64_t lines);

  std::string content;
  std::deque<Span> spans;
  std::uint64_t lineCount = 0;
};

}  // namespace brimlet::plugins::influxDbClient
