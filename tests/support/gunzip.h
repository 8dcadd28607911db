// What any standard gzip reader makes of a member: zlib's inflate, with a
// test failure when the member is damaged or followed by more bytes.
#pragma once

#include <string>

namespace testing_support {

std::string gunzip(const std::string& member);

}  // namespace testing_support
