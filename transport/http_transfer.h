// One endpoint's HTTP transfer: a libcurl easy handle configured once for a
// URL and its header lines, and reused for every post, so libcurl can keep
// the connection open between posts.
//
// The transfer owns the easy handle and its header list; libcurl reads the
// list in place, so the two are released together. One thread at a time:
// the owner's prepare and its runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/curl_handles.h"
#include "transport/post_answer.h"
#include "transport/response_excerpt.h"
#include "transport/transfer_options.h"

namespace brimlet::plugins::influxDbClient {

// What a post keeps of its answer's body as it arrives: the excerpt an error
// message shows, and the body's first and last bytes (each bounded), which
// say whether a server stored part of a batch and, at the end, how many lines
// it dropped. An answer of any length costs at most headLimit + tailLimit.
struct AnswerBody {
  static constexpr std::size_t headLimit = 8192;
  static constexpr std::size_t tailLimit = 8192;

  // Takes the next bytes of the body.
  void append(std::string_view data);
  // The answer with `status` whose body this was: what it kept moves there.
  PostAnswer answer(long status) &&;

  ResponseExcerpt excerpt;
  std::string head;
  // The last bytes past the head: with the head, the whole body when it is
  // no longer than headLimit + tailLimit.
  std::string tail;
  std::uint64_t unkept = 0;  // bytes that went between the head and the tail
};

// libcurl's write callback for a post's answer. `userData` is the
// AnswerBody of the current post. Refuses (returns 0, which ends the
// transfer with a write error) anything but byte-sized items.
std::size_t appendResponseData(char* data, std::size_t size, std::size_t count, void* userData);

class HttpTransfer final : public BodyPoster {
 public:
  using Answer = PostAnswer;

  HttpTransfer() = default;
  // libcurl writes into the transfer's error buffer: it stays where it is.
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Releases any earlier handle (with its header list), then configures a
  // new one: POST to `url` with `headerLines`, peer and host name verified,
  // at most 5 seconds per transfer, HTTP and HTTPS only, redirects not
  // followed, no signals, and `options`. Throws std::runtime_error when
  // libcurl gives no handle or refuses a setting; the transfer is then closed.
  void open(const std::string& url, const std::vector<std::string>& headerLines, const TransferOptions& options);
  bool isOpen() const { return handle != nullptr; }

  // Posts `body` in place, with its exact length (it must outlive the call),
  // and waits for the answer. Only for an open transfer.
  Answer post(const std::string& body) override;

 private:
  // Declared first, released last: the handle may refer to it until it goes.
  CurlHeaderList headerList;
  CurlEasy handle;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

}  // namespace brimlet::plugins::influxDbClient
