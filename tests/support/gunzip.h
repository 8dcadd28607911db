// What any standard gzip reader makes of a member: zlib's inflate, with a
// test failure when the member is damaged or followed by more bytes.
#pragma once

#include <optional>
#include <string>

namespace testing_support {

std::string gunzip(const std::string& member);

// What a server makes of a body of one or more members, joined; nothing when
// one is damaged or cut short. No test failure of its own.
std::optional<std::string> gunzipMembers(const std::string& body);

}  // namespace testing_support
