#include "print_sink.h"

#include <httplib.h>
#include <strings.h>

#include <chrono>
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

}  // namespace

PrintSink::PrintSink(Print print) : print_(std::move(print)), server_(std::make_unique<httplib::Server>()) {
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::string post = request.method + " " + request.target + "\n";
    for (const auto& [name, value] : request.headers)
      if (isSentHeader(name)) post += name + ": " + shownValue(name, value) + "\n";
    post += "\n" + request.body + "\n";  // the body as the server reads it: decompressed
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
