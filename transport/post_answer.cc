/*
 * Turns one post's outcome into what delivery does next: retry it, split it, count the lines it
 * dropped, or report it. Every verdict checks answered() first, because a transport error leaves
 * status at 0. refusesLines builds on partialWriteDropped, so a 400 or 422 counts as a refusal
 * only when the body yields no partial-write count.
 */
#include "transport/post_answer.h"

#include <cstdio>
#include <utility>

#include "transport/partial_write.h"

namespace brimlet::plugins::influxDbClient {

PostAnswer PostAnswer::noAnswer(std::string reason, std::string detail) {
  PostAnswer answer;
  // An empty reason would make answered() true for a post that got no answer, so it gets a fixed
  // text instead.
  answer.transportError = reason.empty() ? std::string("unknown transfer error") : std::move(reason);
  answer.detail = std::move(detail);
  return answer;
}

bool PostAnswer::retryable() const {
  if (!answered()) return true;
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

std::optional<std::uint64_t> PostAnswer::partialWriteDropped() const {
  if (!answered() || status < 400 || status > 499) return std::nullopt;
  return influxDbClient::partialWriteDropped(head, tail, unkept);
}

bool PostAnswer::refusesLines() const {
  return answered() && (status == 400 || status == 422) && !partialWriteDropped();
}

std::string PostAnswer::failureMessage(std::string_view shownUrl) const {
  std::string message;
  if (!answered()) {
    message.append("could not send InfluxDB write request to ").append(shownUrl).append(": ").append(transportError);
    if (!detail.empty()) message.append(" (").append(detail).append(")");
    return message;
  }
  char code[24];
  // %03ld keeps at least three digits, e.g. 0 prints as 000, and 24 bytes hold any long.
  std::snprintf(code, sizeof code, "%03ld", status);
  message.append("InfluxDB server ").append(shownUrl).append(" returned HTTP response code ").append(code);
  if (!excerpt.empty()) message.append(": ").append(excerpt);
  return message;
}

}  // namespace brimlet::plugins::influxDbClient
