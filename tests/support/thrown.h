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
