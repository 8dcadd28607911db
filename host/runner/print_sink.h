// The endpoint of a dry run: an HTTP server on 127.0.0.1 (a free port) in the
// runner's own process that takes every post, answers 204, and prints what it
// got: the request line, the headers (credentials masked) and the lines,
// decompressed (every gzip member of the body, as the servers read it; a
// body that is no gzip stream is answered 400).
//
// Started by the constructor, stopped by the destructor; posts are served on
// its own thread and handed to `print` one whole post at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace brimlet::process {

class PrintSink {
 public:
  using Print = std::function<void(const std::string& post)>;

  explicit PrintSink(Print print);
  PrintSink(const PrintSink&) = delete;
  PrintSink& operator=(const PrintSink&) = delete;
  ~PrintSink();

  // The URL to hand the clients in place of their own.
  std::string url() const;

 private:
  Print print_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace brimlet::process
