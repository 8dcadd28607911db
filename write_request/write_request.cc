#include "write_request/write_request.h"

#include <stdexcept>

#include "client/client.h"

namespace brimlet::plugins::influxDbClient {

namespace {
constexpr auto writeRequestUuid = utils::core::Uuid::fromString("58d3e2c8-4f17-4a1b-93ba-40832926f37a");
}

WriteRequest::Class::~Class() = default;
std::string_view WriteRequest::Class::name() const { return "WriteRequest"; }
utils::core::Uuid WriteRequest::Class::uuid() const { return writeRequestUuid; }

WriteRequest::SentTask::~SentTask() = default;

WriteRequest::WriteRequest(Client& client) : task(*this), client_(client) {}

// Pending text is discarded, never posted: there is no post at shutdown.
WriteRequest::~WriteRequest() {
  payload.clear();
  payload.shrink_to_fit();
  records.clear();
  recordGroups.clear();
  transfer.reset();
  headerList.reset();
}

std::shared_ptr<process::Task> WriteRequest::resolveTask(std::string_view name) {
  if (name != "send") return nullptr;
  return std::shared_ptr<process::Task>(shared_from_this(), &task);
}

void WriteRequest::prepare() {
  records.clear();
  for (const RecordGroup& group : recordGroups) buildRecords(group);

  // The new handle replaces the old one, which is released with its headers
  // even when no new one can be made. Pending lines stay for the next post.
  CURL* handle = curl_easy_init();
  transfer.reset();
  headerList.reset();
  if (handle == nullptr)
    throw std::runtime_error("Could not initialize InfluxDB write request: curl_easy_init() failed with unknown error");
  transfer.reset(handle);
  configureTransfer();
}

}  // namespace brimlet::plugins::influxDbClient
