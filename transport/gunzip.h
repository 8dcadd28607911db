// The text of a body of gzip members, as a server reads it: every member
// inflated in turn and the texts joined. Used to take a refused post apart
// again; self-contained, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

// The joined text of the members in `body`; nothing when a member is damaged,
// cut short, or followed by bytes that are no member.
std::optional<std::string> gunzipMembers(std::string_view body);

}  // namespace brimlet::plugins::influxDbClient
