#include "error_report.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "brimlet/utils/json/decoder/exception.h"

namespace brimlet::process {

std::string describeError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const utils::json::decoder::Exception& located) {
    return located.what();
  } catch (const std::exception& plain) {
    return plain.what();
  } catch (...) {
    return "unknown error";
  }
}

namespace {

// At most this many characters of the line are shown around the spot: enough
// to recognise it, never a whole minified file.
constexpr std::size_t excerptWidth = 160;

bool startsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// The byte offset of the character `index` (from 0) of `line`, or the size of
// the line when it has fewer characters.
std::size_t byteOfCharacter(std::string_view line, std::size_t index) {
  for (std::size_t i = 0; i < line.size(); ++i)
    if (startsCharacter(line[i]) && index-- == 0) return i;
  return line.size();
}

std::size_t characterCount(std::string_view line) {
  std::size_t count = 0;
  for (char byte : line)
    if (startsCharacter(byte)) ++count;
  return count;
}

// The line, cut to a window around the 1-based `column` with "..." where it
// was cut, and below it a caret under the column. Tabs are kept as tabs in
// the caret's line, so that it lines up however wide a terminal shows them.
std::string excerpt(std::string_view line, std::size_t column) {
  std::size_t spot = column - 1;
  std::size_t length = characterCount(line);
  std::size_t first = 0;
  std::size_t last = length;
  if (length > excerptWidth) {
    first = spot > excerptWidth / 2 ? std::min(spot - excerptWidth / 2, length - excerptWidth) : 0;
    last = first + excerptWidth;
  }
  std::size_t begin = byteOfCharacter(line, first);
  std::size_t end = begin + byteOfCharacter(line.substr(begin), last - first);
  std::string text = "    ";
  if (first > 0) text += "...";
  text += line.substr(begin, end - begin);
  if (last < length) text += "...";
  text += "\n    ";
  if (first > 0) text += "   ";
  std::size_t shown = 0;
  for (std::size_t i = begin; i < line.size() && first + shown < spot; ++i) {
    if (!startsCharacter(line[i])) continue;
    text += line[i] == '\t' ? '\t' : ' ';
    ++shown;
  }
  return text + "^\n";
}

}  // namespace

std::string reportError(const std::exception_ptr& error) {
  std::string report = describeError(error) + "\n";
  try {
    std::rethrow_exception(error);
  } catch (const utils::json::decoder::Exception& located) {
    const auto& location = located.location();
    if (!location) return report;
    report += excerpt(location.lineText(), location.column());
  } catch (...) {
  }
  return report;
}

}  // namespace brimlet::process
