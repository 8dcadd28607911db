// Test texts that mark with '@' the spot where an error must be located.
#pragma once

#include <string>

namespace testing_support {

struct MarkedText {
  std::string text;  // without the marker
  std::string at;    // "LINE:COLUMN" of the marker, or empty without one
};

inline MarkedText unmark(const std::string& marked) {
  MarkedText result;
  unsigned line = 1;
  unsigned column = 1;
  for (char c : marked) {
    if (c == '@') {
      result.at = std::to_string(line) + ":" + std::to_string(column);
      continue;
    }
    result.text.push_back(c);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return result;
}

}  // namespace testing_support
