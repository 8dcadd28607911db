// An HTTP server on 127.0.0.1 (ephemeral port) for transport tests: it records
// every request it gets and answers as the test tells it. Started by the
// constructor, stopped by the destructor; requests are served on its own
// thread, so the recorded list is read under a lock.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  httplib::Headers headers;
  std::string body;  // decompressed by the server when sent with Content-Encoding: gzip
  int remotePort;    // tells connections apart
  std::string header(const std::string& name) const;
};

class RecordingServer {
 public:
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

  RecordingServer();
  // On a port of the caller's choosing (one that was refused a moment ago,
  // to play a server that comes back).
  explicit RecordingServer(int port);
  // With a certificate and key file: an HTTPS server.
  RecordingServer(const std::string& certificateFile, const std::string& keyFile);
  ~RecordingServer();

  int port() const { return port_; }
  std::string url() const;

  // Every following request gets this status and body (default 204, empty).
  void answer(int status, std::string body = "");
  void answerWith(Answer answer);

  std::vector<RecordedRequest> requests() const;

 private:
  void start(int port = 0);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool https_ = false;
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<RecordedRequest> requests_;
};

// A port on 127.0.0.1 that nobody listens on.
int refusedPort();

// A socket listening on 127.0.0.1 on a port of its own, closed with it.
class ListeningSocket {
 public:
  ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  ~ListeningSocket();
  int descriptor() const { return descriptor_; }
  int port() const { return port_; }

 private:
  int descriptor_ = -1;
  int port_ = 0;
};

// A socket that listens on 127.0.0.1 but never accepts nor answers.
class SilentListener {
 public:
  int port() const { return socket_.port(); }

 private:
  ListeningSocket socket_;
};

// A listener that accepts connections, starts an answer and then resets the
// connection in the middle of it.
class ResettingListener {
 public:
  ResettingListener();
  ~ResettingListener();
  int port() const { return socket_.port(); }

 private:
  ListeningSocket socket_;
  std::thread thread_;
};

// A listener that keeps the body of every post as it arrived, still
// compressed (the RecordingServer's bodies are decompressed), and answers
// each with 204 on a kept-alive connection. Bodies are read under a lock.
// Nothing else costs time on its side, so benchmarks post to it too, with
// the bodies dropped: their thousands of posts would pile up.
class RawBodyListener {
 public:
  enum class Bodies { kept, dropped };
  explicit RawBodyListener(Bodies bodies = Bodies::kept);
  ~RawBodyListener();
  std::string url() const;
  std::vector<std::string> bodies() const;

 private:
  void serve(int connection);

  ListeningSocket socket_;
  const bool keepBodies_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
};

}  // namespace testing_support
