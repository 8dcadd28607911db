#include "print_sink.h"

#include <httplib.h>
#include <strings.h>
#include <zlib.h>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace brimlet::process {

namespace {

// What a post shows of a header: credentials are never printed.
std::string shownValue(const std::string& name, const std::string& value) {
  if (strcasecmp(name.c_str(), "Authorization") != 0) return value;
  std::size_t space = value.find(' ');
  return (space == std::string::npos ? std::string() : value.substr(0, space + 1)) + "****";
}

// httplib files the peer's and its own addresses among the headers.
bool isSentHeader(const std::string& name) {
  return name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT";
}

// Set in place of Content-Encoding before httplib reads the body, which it
// would inflate only up to the end of the first gzip member.
constexpr const char* gzipMark = "X-Brimlet-Sink-Gzip";

// The text of a gzip body: every member, one after another, as the servers
// read it (a post with kept batches or a statistics line has several).
// Nothing when the body is no whole gzip stream.
std::optional<std::string> gunzipAll(const std::string& body) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  std::string text;
  char buffer[65536];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    text.append(buffer, sizeof buffer - stream.avail_out);
    if (result == Z_STREAM_END && stream.avail_in != 0) result = inflateReset(&stream);  // the next member
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return text;
}

}  // namespace

PrintSink::PrintSink(Print print) : print_(std::move(print)), server_(std::make_unique<httplib::Server>()) {
  // Runs before the body is read: httplib is not to see the encoding.
  server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    auto& unread = const_cast<httplib::Request&>(request);  // httplib's own, not const
    auto found = unread.headers.find("Content-Encoding");
    if (found != unread.headers.end() && strcasecmp(found->second.c_str(), "gzip") == 0) {
      unread.headers.erase(found);
      unread.headers.emplace(gzipMark, "gzip");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    httplib::Headers headers = request.headers;
    std::optional<std::string> text;
    if (auto mark = headers.find(gzipMark); mark != headers.end()) {
      headers.erase(mark);
      headers.emplace("Content-Encoding", "gzip");
      text = gunzipAll(request.body);
      if (!text) {
        response.status = 400;
        response.set_content("gzip: invalid body", "text/plain");
        return;
      }
    }
    const std::string& body = text ? *text : request.body;
    std::string post = request.method + " " + request.target + "\n";
    for (const auto& [name, value] : headers)
      if (isSentHeader(name)) post += name + ": " + shownValue(name, value) + "\n";
    post += "\n" + body + "\n";  // the body as the server reads it: decompressed
    print_(post);
    response.status = 204;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot start the dry run's sink on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

PrintSink::~PrintSink() {
  server_->stop();
  thread_.join();
}

std::string PrintSink::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace brimlet::process
