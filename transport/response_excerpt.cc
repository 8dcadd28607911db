#include "transport/response_excerpt.h"

namespace brimlet::plugins::influxDbClient {

namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t validSequenceLength(std::string_view text) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  return length;
}

// What an operator's terminal or log may safely be shown of an answer: control
// bytes (C0, DEL and the C1 range, which some terminals obey as escape
// sequences) and bytes that are not valid UTF-8 become "\xNN".
std::string printable(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  auto escape = [&](unsigned char byte) {
    shown += "\\x";
    shown += hex[byte >> 4];
    shown += hex[byte & 0x0F];
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = validSequenceLength(text.substr(i));
    auto lead = static_cast<unsigned char>(text[i]);
    bool control =
        lead < 0x20 || lead == 0x7F || (lead == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (length == 0) {
      escape(lead);
      ++i;
    } else if (control) {
      for (std::size_t k = 0; k < length; ++k) escape(static_cast<unsigned char>(text[i + k]));
      i += length;
    } else {
      shown.append(text, i, length);
      i += length;
    }
  }
  return shown;
}

}  // namespace

void ResponseExcerpt::append(std::string_view bytes) {
  for (char byte : bytes) {
    if (pendingCarriageReturn) {
      pendingCarriageReturn = false;
      if (byte == '\n') {
        take('\n');
        continue;
      }
      take('\r');
    }
    if (byte == '\r') {
      pendingCarriageReturn = true;
    } else {
      take(byte);
    }
  }
}

void ResponseExcerpt::take(char byte) {
  switch (phase) {
    case Phase::leadingLineFeeds:
      if (byte == '\n') return;
      phase = Phase::firstLine;
      [[fallthrough]];
    case Phase::firstLine:
      if (byte == '\n') {
        phase = Phase::afterFirstLine;
      } else if (firstLine.size() <= maxLength) {
        firstLine.push_back(byte);
      } else {
        firstLineLonger = true;
      }
      return;
    case Phase::afterFirstLine:
      if (byte != '\n') moreAfterFirstLine = true;
      return;
  }
}

std::string ResponseExcerpt::text() const {
  // A carriage return still waiting for a line feed is the answer's last byte.
  ResponseExcerpt finished = *this;
  if (finished.pendingCarriageReturn) {
    finished.pendingCarriageReturn = false;
    finished.take('\r');
  }
  const std::string& line = finished.firstLine;
  if (line.empty()) return {};
  // Cut first, then made printable: the limit counts the answer's bytes.
  if (line.size() > maxLength || finished.firstLineLonger) return printable(line.substr(0, maxLength - 3)) + "...";
  return finished.moreAfterFirstLine ? printable(line) + "..." : printable(line);
}

}  // namespace brimlet::plugins::influxDbClient
