/*
 * Percent-encodes a query value byte by byte. Unreserved bytes and an existing %XX triple are
 * copied as they are; every other byte becomes % and two upper-case hex digits.
 */
#include "transport/query_encoding.h"

namespace brimlet::plugins::influxDbClient {

namespace {

bool isUnreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
         byte == '.' || byte == '_' || byte == '~';
}

bool isHexDigit(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F') || (byte >= 'a' && byte <= 'f');
}

}  // namespace

std::string percentEncodeQueryValue(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto byte = static_cast<unsigned char>(value[i]);
    // Both hex digits must lie inside the value, so a trailing "%4" is encoded: "a%4" becomes
    // "a%254".
    bool preEncoded = byte == '%' && i + 2 < value.size() && isHexDigit(value[i + 1]) && isHexDigit(value[i + 2]);
    if (isUnreserved(byte) || preEncoded) {
      encoded += static_cast<char>(byte);
    } else {
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 0x0F];
    }
  }
  return encoded;
}

}  // namespace brimlet::plugins::influxDbClient
