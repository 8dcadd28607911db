// What became of one post, without libcurl: whether the server answered, its
// status and what the answer's body says, and what that means for the lines
// the post carried (stored, worth sending again, too large, refused for some
// of them). The transfer fills it in; delivery only asks it.
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

struct PostAnswer {
  // No answer: libcurl's reason ("Couldn't connect to server") and what its
  // error buffer says in detail, when it says more.
  static PostAnswer noAnswer(std::string reason, std::string detail = {});

  bool answered() const { return transportError.empty(); }
  // 2xx.
  bool succeeded() const { return answered() && status >= 200 && status <= 299; }
  // 413: the post goes again in parts.
  bool tooLarge() const { return answered() && status == 413; }
  // Sending the same lines again can help: no answer, a timeout or an
  // overloaded server (408, 429, 5xx). It cannot help a request refused.
  bool retryable() const;
  // The lines a server that stored the rest of the post says it dropped or
  // could not parse (InfluxDB's partial write, 400 or 422); the count comes
  // from the tail, the end of the answer.
  std::optional<std::uint64_t> partialWriteDropped() const;
  // A 400 or 422 that refused the whole post, not a partial write: some of
  // its lines are bad, and taking it apart lets the others land.
  bool refusesLines() const;
  // The Retry-After of a 429 or 503, as the server wrote it.
  const std::optional<std::string>& pauseAsked() const { return retryAfter; }
  // The run's error for a failed post to `shownUrl`.
  std::string failureMessage(std::string_view shownUrl) const;

  std::string transportError;  // empty when the server answered
  std::string detail;
  long status = 0;                        // the HTTP status, when there was an answer
  std::string excerpt;                    // what an error message shows of the answer's body
  std::string head;                       // the body's first bytes, up to AnswerBody::headLimit
  std::string tail;                       // its last bytes past the head, up to AnswerBody::tailLimit
  std::uint64_t unkept = 0;               // bytes between the head and the tail that were not kept
  std::optional<std::string> retryAfter;  // of a 429 or 503 answer
};

// Whatever posts a body and says what became of it: the HTTP transfer, or a
// test's stand-in for it.
class BodyPoster {
 public:
  virtual ~BodyPoster() = default;
  // Posts `body` in place (it must outlive the call) and waits for the answer.
  virtual PostAnswer post(const std::string& body) = 0;
};

}  // namespace brimlet::plugins::influxDbClient
