#include "delivery/record_log.h"

#include <zlib.h>

#include <algorithm>

namespace brimlet::plugins::influxDbClient {

namespace {

constexpr std::size_t headerBytes = 7;
enum Kind : unsigned char { whole = 1, first = 2, middle = 3, last = 4 };

std::uint32_t checksum(unsigned char kind, std::string_view data) {
  uLong crc = crc32(0L, &kind, 1);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  return static_cast<std::uint32_t>(crc);
}

std::uint32_t number(const char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

}  // namespace

void frameRecord(std::string& out, std::uint64_t fileBytes, std::string_view payload) {
  std::size_t inBlock = static_cast<std::size_t>((fileBytes + out.size()) % recordLogBlock);
  bool begin = true;
  do {
    const std::size_t left = recordLogBlock - inBlock;
    if (left < headerBytes) {
      out.append(left, '\0');  // too short for a header: the block ends here
      inBlock = 0;
      continue;
    }
    const std::size_t count = std::min(left - headerBytes, payload.size());
    const bool end = count == payload.size();
    const unsigned char kind = begin && end ? whole : begin ? first : end ? last : middle;
    const std::string_view data = payload.substr(0, count);
    const std::uint32_t crc = checksum(kind, data);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((crc >> (8 * i)) & 0xFF);
    out += static_cast<char>(count & 0xFF);
    out += static_cast<char>((count >> 8) & 0xFF);
    out += static_cast<char>(kind);
    out.append(data);
    payload.remove_prefix(count);
    inBlock += headerBytes + count;
    begin = false;
  } while (!payload.empty());
}

bool RecordLogReader::loadBlock() {
  blockStart += block.size();
  block.resize(recordLogBlock);
  block.resize(readBlock(blockStart, block.data(), block.size()));
  at = 0;
  prefix.clear();
  return !block.empty();
}

void RecordLogReader::drop(std::uint64_t bytes) {
  if (!inDamage) {
    ++pendingRecords;
    inDamage = true;
    // A record whose fragments do not all arrive is lost whole.
    if (inRecord) pendingBytes += blockStart + at - partialStart;
    inRecord = false;
    partial.clear();
  }
  pendingBytes += bytes;
}

bool RecordLogReader::checks(std::size_t from, std::size_t count, std::uint32_t crc) {
  if (prefix.empty()) {
    if (!inDamage) {
      return static_cast<std::uint32_t>(
                 crc32(0L, reinterpret_cast<const Bytef*>(block.data() + from), static_cast<uInt>(count))) == crc;
    }
    // Looking for the next whole fragment byte by byte: with the CRC of
    // every prefix of the block, that of any range costs no more than a few
    // multiplications, so the search stays linear in the block.
    prefix.resize(block.size() + 1);
    prefix[0] = 0;
    for (std::size_t i = 0; i < block.size(); ++i)
      prefix[i + 1] = static_cast<std::uint32_t>(crc32(prefix[i], reinterpret_cast<const Bytef*>(block.data() + i), 1));
  }
  const uLong head = crc32_combine(prefix[from], 0, static_cast<z_off_t>(count));
  return (prefix[from + count] ^ static_cast<std::uint32_t>(head)) == crc;
}

bool RecordLogReader::next(std::string& record) {
  if (ended) return false;
  if (block.empty() && blockStart == 0 && !loadBlock()) {
    ended = true;
    return false;
  }
  for (;;) {
    if (block.size() - at < headerBytes) {
      const bool lastBlock = block.size() < recordLogBlock;
      if (inDamage) drop(block.size() - at);  // else the zeros that end a block
      at = block.size();
      if (lastBlock || !loadBlock()) break;
      continue;
    }
    const char* header = block.data() + at;
    const std::uint32_t crc = number(header, 4);
    const std::size_t length = number(header + 4, 2);
    const auto kind = static_cast<unsigned char>(header[6]);
    // A fragment that does not check may be damage or the torn end of the
    // file: which one, only a whole record after it tells.
    if (at + headerBytes + length > block.size() || kind < whole || kind > last || !checks(at + 6, 1 + length, crc)) {
      drop(1);
      ++at;
      continue;
    }
    const std::string_view data(block.data() + at + headerBytes, length);
    const std::uint64_t fragmentStart = blockStart + at;
    at += headerBytes + length;
    if (kind == whole || kind == first) {
      inDamage = false;
      if (inRecord) {  // a record whose end never came
        ++pendingRecords;
        pendingBytes += fragmentStart - partialStart;
      }
      partial.assign(data);
      partialStart = fragmentStart;
      inRecord = kind == first;
      if (kind == first) continue;
    } else if (!inRecord) {
      // The rest of a record whose start was lost: part of the damage before
      // it, if any.
      if (!inDamage) ++pendingRecords;
      inDamage = true;
      pendingBytes += headerBytes + length;
      continue;
    } else {
      partial.append(data);
      if (kind == middle) continue;
      inRecord = false;
    }
    record.swap(partial);
    partial.clear();
    wholeEnd = blockStart + at;
    damaged += pendingRecords;
    damagedSize += pendingBytes;
    pendingRecords = 0;
    pendingBytes = 0;
    return true;
  }
  ended = true;
  fileEnd = blockStart + block.size();
  return false;
}

}  // namespace brimlet::plugins::influxDbClient
