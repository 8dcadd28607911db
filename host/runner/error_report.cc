#include "error_report.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "brimlet/utils/json/decoder/exception.h"
#include "model.h"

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

// Where in `line` a secret stands: the string values of members named
// "token" and "password", and the password in a URL ("://user:password@").
std::vector<std::pair<std::size_t, std::size_t>> secretsIn(std::string_view line) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  auto skipSpaces = [&](std::size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return at;
  };
  for (std::string_view name : {"\"token\"", "\"password\""}) {
    for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
      std::size_t colon = skipSpaces(at + name.size());
      if (colon >= line.size() || line[colon] != ':') continue;
      std::size_t quote = skipSpaces(colon + 1);
      if (quote >= line.size() || line[quote] != '"') continue;
      std::size_t end = quote + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2u : 1u;
      spans.emplace_back(quote + 1, std::min(end, line.size()));
    }
  }
  for (std::size_t at = line.find("://"); at != std::string_view::npos; at = line.find("://", at + 3)) {
    std::size_t authority = at + 3;
    std::size_t end = line.find_first_of("/?#\" \t", authority);
    if (end == std::string_view::npos) end = line.size();
    std::size_t sign = line.rfind('@', end);
    if (sign == std::string_view::npos || sign < authority) continue;
    std::size_t colon = line.find(':', authority);
    if (colon < sign) spans.emplace_back(colon + 1, sign);
  }
  std::sort(spans.begin(), spans.end());
  return spans;
}

// `line` with every secret shown as "****", and `column` moved to stay under
// the same character (or the mask, when it pointed into a secret).
std::string withSecretsMasked(std::string_view line, std::size_t& column) {
  auto spans = secretsIn(line);
  if (spans.empty()) return std::string(line);
  std::size_t caret = byteOfCharacter(line, column - 1);
  std::string masked;
  std::size_t newCaret = std::string::npos;
  std::size_t copied = 0;
  for (auto [begin, end] : spans) {
    if (begin < copied) continue;  // inside a span already masked
    if (newCaret == std::string::npos && caret < begin) newCaret = masked.size() + (caret - copied);
    masked.append(line, copied, begin - copied);
    if (newCaret == std::string::npos && caret < end) newCaret = masked.size();
    masked += "****";
    copied = end;
  }
  if (newCaret == std::string::npos) newCaret = masked.size() + (caret - copied);
  masked.append(line, copied);
  column = characterCount(std::string_view(masked).substr(0, newCaret)) + 1;
  return masked;
}

}  // namespace

std::string reportError(const std::exception_ptr& error) {
  // Every error of a model, each reported as it would be alone.
  try {
    std::rethrow_exception(error);
  } catch (const ModelErrors& model) {
    std::string reports;
    for (const auto& each : model.errors) reports += reportError(each);
    std::size_t shown = model.errors.size();
    return reports + std::to_string(shown) + " errors" + (shown == mostModelErrors ? " (no more are looked for)" : "") +
           "\n";
  } catch (...) {
  }
  std::string report = describeError(error) + "\n";
  try {
    std::rethrow_exception(error);
  } catch (const utils::json::decoder::Exception& located) {
    const auto& location = located.location();
    if (!location) return report;
    // The line may hold credentials: they are never shown.
    std::size_t column = location.column();
    std::string line = withSecretsMasked(location.lineText(), column);
    report += excerpt(line, column);
  } catch (...) {
  }
  return report;
}

}  // namespace brimlet::process
