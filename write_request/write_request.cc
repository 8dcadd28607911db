#include "write_request/write_request.h"

#include "client/client.h"

namespace brimlet::plugins::influxDbClient {

namespace {
constexpr auto writeRequestUuid = utils::core::Uuid::fromString("58d3e2c8-4f17-4a1b-93ba-40832926f37a");
}

WriteRequest::Class::~Class() = default;
std::string_view WriteRequest::Class::name() const { return "WriteRequest"; }
utils::core::Uuid WriteRequest::Class::uuid() const { return writeRequestUuid; }

WriteRequest::WriteRequest(Client& client) : client_(client) {}
WriteRequest::~WriteRequest() = default;

}  // namespace brimlet::plugins::influxDbClient
