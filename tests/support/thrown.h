// What an action throws, as text, so that tests check error texts verbatim
// in one line: the message, and for errors located in a model file the place.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "brimlet/utils/json/decoder/exception.h"

namespace testing_support {

// The thrown error's message (without a place), or "(no error)" when the
// action returns.
template <typename Action>
std::string messageOf(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const brimlet::utils::json::decoder::Exception& located) {
    return located.message();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// A failed post's message without the detail from libcurl's error buffer that
// follows its reason in parentheses ("... to URL: Timeout was reached
// (Operation timed out after 5001 milliseconds ...)"): the detail holds
// times and counts that vary from run to run.
inline std::string withoutDetail(const std::string& message) {
  std::size_t reason = message.find(": ", message.find(" to "));
  std::size_t detail = reason == std::string::npos ? reason : message.find(" (", reason);
  if (detail == std::string::npos || message.back() != ')') return message;
  return message.substr(0, detail);
}

// What was thrown and where: `at` is "LINE:COLUMN" for an error located in a
// model file, and empty otherwise.
struct Thrown {
  std::string message = "(no error)";
  std::string at;
};

template <typename Action>
Thrown thrownBy(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const brimlet::utils::json::decoder::Exception& located) {
    return {located.message(),
            std::to_string(located.location().line()) + ":" + std::to_string(located.location().column())};
  } catch (const std::exception& error) {
    return {error.what(), ""};
  }
  return {};
}

}  // namespace testing_support
