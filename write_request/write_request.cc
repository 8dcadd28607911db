#include "write_request/write_request.h"

#include <stdexcept>

namespace brimlet::plugins::influxDbClient {

namespace {
constexpr auto writeRequestUuid = utils::core::Uuid::fromString("58d3e2c8-4f17-4a1b-93ba-40832926f37a");
}

WriteRequest::Class::~Class() = default;
std::string_view WriteRequest::Class::name() const { return "WriteRequest"; }
utils::core::Uuid WriteRequest::Class::uuid() const { return writeRequestUuid; }

WriteRequest::SentTask::~SentTask() = default;

WriteRequest::WriteRequest(const Endpoint& target) : task(*this), endpoint(target) {}

// Pending text is never posted: there is no post at shutdown. With a spool
// it is written there for the next start; else it is discarded, and said.
WriteRequest::~WriteRequest() {
  delivery.stop(payload.view(), pendingRecords, pendingSince, runTime);
  // The last word on the request's health: what it ended with.
  if (statusFile) statusFile->update(delivery.status(), runTime, true);
  payload.release();
  records.clear();
  recordGroups.clear();
}

std::shared_ptr<process::Task> WriteRequest::resolveTask(std::string_view name) {
  if (name != "send") return nullptr;
  return std::shared_ptr<process::Task>(shared_from_this(), &task);
}

void WriteRequest::prepare() {
  records.clear();
  for (const RecordGroup& group : recordGroups) buildRecords(group);
  // The model's wishes go to delivery once; pending lines stay for the next
  // post.
  if (!deliveryConfigured) {
    delivery.configure(std::move(deliveryOptions));
    deliveryConfigured = true;
  }
  delivery.prepare(endpoint);
}

void WriteRequest::preCleanup() {
  if (std::optional<std::string> failure = delivery.stopSending()) throw std::runtime_error(*failure);
}

process::ConnectionCheck WriteRequest::checkConnection() {
  process::ConnectionCheck check;
  check.applies = true;
  if (std::optional<std::string> failure = delivery.probe()) check.failure = std::move(*failure);
  return check;
}

std::string WriteRequest::describe() const {
  if (delivery.postUrl().empty()) return {};
  return "posts to " + delivery.postUrl();
}

}  // namespace brimlet::plugins::influxDbClient
