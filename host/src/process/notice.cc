/*
 * Sends notice messages to an installed sink, or to standard error with a newline when none is
 * set; one mutex serialises delivery and sink replacement.
 */
#include "brimlet/process/notice.h"

#include <iostream>
#include <mutex>
#include <string>
#include <utility>

namespace brimlet::process {

namespace {

std::mutex sinkLock;

std::function<void(std::string_view)>& sinkFunction() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

}  // namespace

void notice(std::string_view message) {
  // The lock stays held while the sink runs, so a sink must not call notice or setNoticeSink.
  std::lock_guard<std::mutex> lock(sinkLock);
  if (auto& sink = sinkFunction()) {
    sink(message);
    return;
  }
  // Message and newline are joined first and written in one insertion.
  std::cerr << std::string(message) + "\n" << std::flush;
}

void setNoticeSink(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(sinkLock);
  sinkFunction() = std::move(sink);
}

}  // namespace brimlet::process
