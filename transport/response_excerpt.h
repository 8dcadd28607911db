// What an error message says of a failed post's answer: its first line, at
// most 120 characters, followed by "..." when anything was left out.
//
// The answer is fed in as it arrives and only what the message needs is kept
// (the first line up to the limit, and whether more follows), so an endpoint
// that answers without end cannot make the host's process grow. Carriage
// return and line feed count as one line feed; line feeds at the start and
// the end of the answer do not count. The excerpt is cut to its length first
// and then shown safely: control bytes and bytes that are not valid UTF-8
// become "\xNN", so no server (or anyone on the path) can write escape
// sequences to an operator's terminal or forge lines in a log. One transfer,
// one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

class ResponseExcerpt {
 public:
  static constexpr std::size_t maxLength = 120;

  void append(std::string_view bytes);
  // The excerpt, without the ": " that introduces it; empty when the answer
  // is empty or holds only line feeds.
  std::string text() const;

 private:
  void take(char byte);

  enum class Phase { leadingLineFeeds, firstLine, afterFirstLine };
  Phase phase = Phase::leadingLineFeeds;
  bool pendingCarriageReturn = false;
  std::string firstLine;         // at most maxLength + 1 bytes
  bool firstLineLonger = false;  // the first line has more than firstLine holds
  bool moreAfterFirstLine = false;
};

}  // namespace brimlet::plugins::influxDbClient
