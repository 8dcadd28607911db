#include "transport/response_excerpt.h"

namespace brimlet::plugins::influxDbClient {

void ResponseExcerpt::append(std::string_view bytes) {
  for (char byte : bytes) {
    if (pendingCarriageReturn_) {
      pendingCarriageReturn_ = false;
      if (byte == '\n') {
        take('\n');
        continue;
      }
      take('\r');
    }
    if (byte == '\r') {
      pendingCarriageReturn_ = true;
    } else {
      take(byte);
    }
  }
}

void ResponseExcerpt::take(char byte) {
  switch (phase_) {
    case Phase::leadingLineFeeds:
      if (byte == '\n') return;
      phase_ = Phase::firstLine;
      [[fallthrough]];
    case Phase::firstLine:
      if (byte == '\n') {
        phase_ = Phase::afterFirstLine;
      } else if (firstLine_.size() <= maxLength) {
        firstLine_.push_back(byte);
      } else {
        firstLineLonger_ = true;
      }
      return;
    case Phase::afterFirstLine:
      if (byte != '\n') moreAfterFirstLine_ = true;
      return;
  }
}

std::string ResponseExcerpt::text() const {
  // A carriage return still waiting for a line feed is the answer's last byte.
  ResponseExcerpt finished = *this;
  if (finished.pendingCarriageReturn_) {
    finished.pendingCarriageReturn_ = false;
    finished.take('\r');
  }
  const std::string& line = finished.firstLine_;
  if (line.empty()) return {};
  if (line.size() > maxLength || finished.firstLineLonger_) return line.substr(0, maxLength - 3) + "...";
  return finished.moreAfterFirstLine_ ? line + "..." : line;
}

}  // namespace brimlet::plugins::influxDbClient
