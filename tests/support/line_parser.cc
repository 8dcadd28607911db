#include "line_parser.h"

#include <cctype>

namespace testing_support {

namespace {

// Scans from `at` to the first byte of `stops` that does not follow a
// backslash; returns the raw text.
std::optional<std::string_view> scan(std::string_view line, std::size_t& at, std::string_view stops) {
  std::size_t start = at;
  while (at < line.size() && (stops.find(line[at]) == std::string_view::npos || (at > start && line[at - 1] == '\\')))
    ++at;
  return line.substr(start, at - start);
}

std::string unescape(std::string_view raw, std::string_view escapable) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && escapable.find(raw[i + 1]) != std::string_view::npos) ++i;
    text.push_back(raw[i]);
  }
  return text;
}

std::optional<FieldValue> fieldValue(std::string_view line, std::size_t& at) {
  if (at < line.size() && line[at] == '"') {
    std::size_t start = ++at;
    while (at < line.size() && line[at] != '"') {
      if (line[at] == '\\') ++at;
      ++at;
    }
    if (at >= line.size()) return std::nullopt;  // unterminated string
    std::string_view raw = line.substr(start, at - start);
    ++at;
    return FieldValue{FieldValue::Type::string, unescape(raw, "\"\\")};
  }
  auto raw = scan(line, at, ", ");
  if (!raw || raw->empty()) return std::nullopt;
  std::string text(*raw);
  if (text == "t" || text == "T" || text == "true" || text == "True" || text == "TRUE")
    return FieldValue{FieldValue::Type::boolean, "true"};
  if (text == "f" || text == "F" || text == "false" || text == "False" || text == "FALSE")
    return FieldValue{FieldValue::Type::boolean, "false"};
  auto digits = [](std::string_view s) {
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  char last = text.back();
  std::string_view number(text.data(), text.size() - 1);
  if (last == 'i' && digits(number)) return FieldValue{FieldValue::Type::integer, std::string(number)};
  if (last == 'u' && digits(number) && number[0] != '-')
    return FieldValue{FieldValue::Type::unsignedInteger, std::string(number)};
  // A float: digits, optional fraction and exponent; no "nan" or "inf".
  std::size_t i = 0;
  if (text[i] == '-') ++i;
  bool any = false;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, any = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, any = true;
  }
  if (any && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool exponent = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, exponent = true;
    if (!exponent) return std::nullopt;
  }
  if (!any || i != text.size()) return std::nullopt;
  return FieldValue{FieldValue::Type::floating, text};
}

// Where the line that starts at `at` ends, found as a server finds it: a
// backslash takes the byte after it along wherever it stands (the key
// readers below take it as escaping only that byte), the first space not so
// taken starts the fields, and there a double quote after an equals sign
// opens a string, inside which a line feed does not end the line.
std::size_t lineEnd(std::string_view payload, std::size_t at) {
  bool inFields = false;
  bool quoted = false;
  int equals = 0;
  int commas = 0;
  while (at < payload.size()) {
    const char byte = payload[at];
    if (byte == '\\' && at + 2 < payload.size()) {
      at += 2;
      continue;
    }
    if (byte == ' ') inFields = true;
    if (inFields && !quoted && byte == '=') {
      ++equals;
    } else if (inFields && !quoted && byte == ',') {
      ++commas;
    } else if (inFields && byte == '"' && equals > commas) {
      quoted = !quoted;
    } else if (byte == '\n' && !quoted) {
      break;
    }
    ++at;
  }
  return at;
}

// A server skips these before a line and before its fields.
std::size_t skipBlanks(std::string_view line, std::size_t at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\0')) ++at;
  return at;
}

}  // namespace

std::optional<ParsedLine> parseLine(std::string_view line) {
  ParsedLine parsed;
  std::size_t at = skipBlanks(line, 0);
  if (at < line.size() && line[at] == '#') return std::nullopt;  // a comment: no point
  auto measurement = scan(line, at, ", ");
  if (!measurement || measurement->empty()) return std::nullopt;
  parsed.measurement = unescape(*measurement, ", =\"");
  while (at < line.size() && line[at] == ',') {
    ++at;
    auto key = scan(line, at, "=, ");
    if (!key || key->empty() || at >= line.size() || line[at] != '=') return std::nullopt;
    ++at;
    auto value = scan(line, at, ", =");
    if (!value || value->empty() || (at < line.size() && line[at] == '=')) return std::nullopt;
    parsed.tags.emplace_back(unescape(*key, ",= "), unescape(*value, ",= "));
  }
  if (at >= line.size() || line[at] != ' ') return std::nullopt;
  at = skipBlanks(line, at);
  do {
    auto key = scan(line, at, "=, ");
    if (!key || key->empty() || at >= line.size() || line[at] != '=') return std::nullopt;
    ++at;
    auto value = fieldValue(line, at);
    if (!value) return std::nullopt;
    parsed.fields.emplace_back(unescape(*key, ", =\""), *value);
  } while (at < line.size() && line[at] == ',' && ++at);
  if (at < line.size()) {
    if (line[at] != ' ') return std::nullopt;
    parsed.timestamp = std::string(line.substr(at + 1));
    if (parsed.timestamp.empty()) return std::nullopt;
    for (std::size_t i = 0; i < parsed.timestamp.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(parsed.timestamp[i])) && !(i == 0 && parsed.timestamp[i] == '-'))
        return std::nullopt;
  }
  return parsed;
}

std::optional<std::vector<ParsedLine>> parsePayload(std::string_view payload) {
  std::vector<ParsedLine> lines;
  while (!payload.empty()) {
    std::size_t end = lineEnd(payload, 0);
    if (end == payload.size()) return std::nullopt;  // every line ends with a line feed
    const std::string_view line = payload.substr(0, end);
    payload.remove_prefix(end + 1);
    const std::size_t start = skipBlanks(line, 0);
    if (start == line.size() || line[start] == '#') continue;  // blank, or a comment: skipped, not refused
    auto parsed = parseLine(line);
    if (!parsed) return std::nullopt;
    lines.push_back(std::move(*parsed));
  }
  return lines;
}

std::string meantElement(std::string_view text) {
  std::string meant;
  for (char c : text) {
    if (c == ' ')
      while (!meant.empty() && meant.back() == '\\') meant.pop_back();
    meant += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  while (!meant.empty() && meant.back() == '\\') meant.pop_back();
  return meant.empty() ? "\"\"" : meant;
}

std::string meantStringField(std::string_view text) {
  std::string meant;
  for (char c : text) meant += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
  return meant;
}

}  // namespace testing_support
