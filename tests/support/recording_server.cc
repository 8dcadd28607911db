/*
 * Runs loopback test servers. RecordingServer wraps an httplib server, plain or HTTPS, that start
 * binds and serves on its own thread; each GET or POST is recorded and then answered by the
 * current answer, and both live under one mutex because the test thread reads and replaces them.
 * Gzip bodies are hidden from httplib by a pre-routing handler and inflated in the handler. The
 * raw-socket helpers share boundSocket: refusedPort closes its socket, ListeningSocket listens on
 * it, and ResettingListener and RawBodyListener accept on a thread until their destructor shuts it
 * down.
 */
#include "recording_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#include "gunzip.h"

namespace testing_support {

namespace {
// Header that the pre-routing handler puts in place of Content-Encoding: gzip, telling the handler
// to inflate the body and to restore the original header in the record.
constexpr const char* inflatedMark = "X-Recording-Server-Inflates";
}

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  // A missing header reads as "(absent)" so a test compares one string either way; with repeated
  // names, the first one found is returned.
  return it == headers.end() ? std::string("(absent)") : it->second;
}

RecordingServer::RecordingServer() {
  server_ = std::make_unique<httplib::Server>();
  start();
}

RecordingServer::RecordingServer(int port) {
  server_ = std::make_unique<httplib::Server>();
  start(port);
}

RecordingServer::RecordingServer(const std::string& certificateFile, const std::string& keyFile) : https_(true) {
  server_ = std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str());
  // A certificate or key that httplib cannot load throws here, before any port is bound.
  if (!server_->is_valid()) throw std::runtime_error("cannot start the HTTPS test server");
  start();
}

void RecordingServer::start(int port) {
  // The default answer, 204 with no body, is set before serving starts, so a request arriving
  // before the test calls answer is still answered.
  answer(204);
  // A body of several gzip members is one gzip stream, which the servers
  // read whole; httplib's own decompression refuses it. The pre-routing
  // handler runs before the body is read: it takes the encoding out of
  // httplib's sight, and the handler inflates the body itself.
  server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    auto& unread = const_cast<httplib::Request&>(request);  // httplib's own, not const
    auto found = unread.headers.find("Content-Encoding");
    if (found != unread.headers.end() && found->second == "gzip") {
      unread.headers.erase(found);
      unread.headers.emplace(inflatedMark, "gzip");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    // The record starts as a copy of the request as received; only its body and encoding header
    // are changed below.
    RecordedRequest recorded{request.method, request.target, request.headers, request.body, request.remote_port};
    if (auto mark = recorded.headers.find(inflatedMark); mark != recorded.headers.end()) {
      recorded.headers.erase(mark);
      recorded.headers.emplace("Content-Encoding", "gzip");
      std::optional<std::string> text = gunzipMembers(request.body);
      // An invalid gzip body gets 400 and returns before the push below, so it is never recorded.
      if (!text) {
        response.status = 400;
        response.set_content("gzip: invalid body", "text/plain");
        return;
      }
      recorded.body = *text;
      // The answer is chosen on the body the server would have read.
      const_cast<httplib::Request&>(request).body = std::move(*text);
    }
    // The answer is copied under the lock and called outside it, so an answer that blocks or is
    // slow holds up neither requests() nor answerWith().
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(recorded));
      answer = answer_;
    }
    answer(request, response);
  };
  server_->Post(".*", handle);
  server_->Get(".*", handle);
  // Port 0 lets the system pick a free port; a given port must bind exactly, otherwise port_ stays
  // 0 and the check below throws.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
  // listen_after_bind blocks this thread until the destructor calls stop; the wait below gives up
  // after 500 tries of 2 ms, about one second.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens; wait (bounded) until requests are served.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

RecordingServer::~RecordingServer() {
  // stop makes listen_after_bind return, so the join cannot wait forever.
  server_->stop();
  thread_.join();
}

std::string RecordingServer::url() const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void RecordingServer::answer(int status, std::string body) {
  answerWith([status, body](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    if (!body.empty()) response.set_content(body, "text/plain");
  });
}

void RecordingServer::answerWith(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<RecordedRequest> RecordingServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

namespace {

int boundSocket(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind a test socket");
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

int refusedPort() {
  int port = 0;
  // The port was bound a moment ago, and nothing listens once the socket is closed.
  close(boundSocket(port));
  return port;
}

ListeningSocket::ListeningSocket() {
  descriptor_ = boundSocket(port_);
  if (listen(descriptor_, 16) != 0) {
    // A constructor that throws runs no destructor, so the descriptor must be closed here.
    close(descriptor_);
    throw std::runtime_error("cannot listen on a test socket");
  }
}

ListeningSocket::~ListeningSocket() { close(descriptor_); }

ResettingListener::ResettingListener() {
  thread_ = std::thread([this] {
    // Ends when the listening socket is shut down.
    for (;;) {
      int connection = accept(socket_.descriptor(), nullptr, nullptr);
      // accept fails once the destructor shuts the listening socket down, which ends the thread.
      if (connection < 0) return;
      std::string request;
      char buffer[4096];
      // Only the request head is read, up to the blank line or until the peer closes or fails; any
      // body is ignored.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t count = recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
      }
      // The head promises 100 bytes but only 3 follow, so the client is still waiting for 97 when
      // the reset arrives.
      const char partial[] = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
      send(connection, partial, sizeof partial - 1, MSG_NOSIGNAL);
      // SO_LINGER on with a zero timeout makes close send a reset instead of a normal close.
      linger reset{1, 0};  // close with a reset, not a goodbye
      setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(connection);
    }
  });
}

ResettingListener::~ResettingListener() {
  // The shutdown makes the blocked accept fail so the thread returns and the join ends.
  shutdown(socket_.descriptor(), SHUT_RDWR);
  thread_.join();
}

RawBodyListener::RawBodyListener(Bodies bodies) : keepBodies_(bodies == Bodies::kept) {
  thread_ = std::thread([this] {
    // Ends when the listening socket is shut down.
    for (;;) {
      int connection = accept(socket_.descriptor(), nullptr, nullptr);
      if (connection < 0) return;
      serve(connection);
      close(connection);
    }
  });
}

RawBodyListener::~RawBodyListener() {
  shutdown(socket_.descriptor(), SHUT_RDWR);
  thread_.join();
}

std::string RawBodyListener::url() const { return "http://127.0.0.1:" + std::to_string(socket_.port()); }

std::vector<std::string> RawBodyListener::bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

// Serves requests one after another on one kept-alive connection: head, then Content-Length bytes
// of body, then a 204; it returns when the peer closes, times out or fails.
void RawBodyListener::serve(int connection) {
  // A client that stalls is dropped after 5 seconds rather than holding the
  // test.
  timeval limit{5, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string buffer;
  char chunk[65536];
  auto receive = [&] {
    ssize_t count = recv(connection, chunk, sizeof chunk, 0);
    if (count > 0) buffer.append(chunk, static_cast<std::size_t>(count));
    return count > 0;
  };
  for (;;) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!receive()) return;
    std::size_t length = 0;
    // The offset 16 skips "Content-Length: "; the match is case-sensitive and must fall inside the
    // head, otherwise length stays 0. Example: a head ending at 40 with length 12 waits for 40 + 4
    // + 12 = 56 buffered bytes.
    if (auto at = buffer.find("Content-Length: "); at < headEnd)
      length = std::strtoull(buffer.c_str() + at + 16, nullptr, 10);
    // A client that sends this header waits for the 100 before it sends the body.
    if (buffer.find("Expect: 100-continue") < headEnd)
      send(connection, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
    while (buffer.size() < headEnd + 4 + length)
      if (!receive()) return;
    if (keepBodies_) {
      std::lock_guard lock(mutex_);
      bodies_.push_back(buffer.substr(headEnd + 4, length));
    }
    // Only this request's bytes are erased; the start of a pipelined next request stays in the
    // buffer.
    buffer.erase(0, headEnd + 4 + length);
    const char answer[] = "HTTP/1.1 204 No Content\r\n\r\n";
    send(connection, answer, sizeof answer - 1, MSG_NOSIGNAL);
  }
}

}  // namespace testing_support
