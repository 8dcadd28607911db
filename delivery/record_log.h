// The framing of a spool segment: records of any size written as fragments
// in fixed blocks of 32 KiB, each fragment with its length, kind and CRC-32,
// so that a reader resynchronises at the next block after damage, reads
// every byte once, and tells a torn tail (a write the power cut short) from
// damage in the middle. The layout of a fragment:
//
//   CRC-32 of kind and data (4, little-endian) | length (2) | kind (1) | data
//
// kind: 1 a whole record, 2 its first fragment, 3 a middle one, 4 its last;
// a block's last bytes too short for a header are zeros. After damage the
// reader looks for the next whole fragment byte by byte, so that a damaged
// record costs only itself; with the CRCs of a block's prefixes that search
// stays linear, and the reader holds one block and one record at a time.
// Pure functions and a reader that owns nothing but its buffers; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brimlet::plugins::influxDbClient {

inline constexpr std::size_t recordLogBlock = 32 * 1024;

// Appends to `out` the bytes that write `payload` as one record into a file
// of `fileBytes` bytes (its blocks continue where the file ends).
void frameRecord(std::string& out, std::uint64_t fileBytes, std::string_view payload);

// Reads the records of one file from the start, a block at a time.
class RecordLogReader {
 public:
  // Reads up to `count` bytes at `offset` into `into`; fewer only at the end.
  using Read = std::function<std::size_t(std::uint64_t offset, char* into, std::size_t count)>;

  explicit RecordLogReader(Read read) : readBlock(std::move(read)) {}

  // The next whole record, or false at the end of the file.
  bool next(std::string& record);

  // Where the last whole record ends: a torn tail begins here.
  std::uint64_t wholeBytes() const { return wholeEnd; }
  // After the last whole record: a record or fragment cut short at the end.
  std::uint64_t tornBytes() const { return fileEnd > wholeEnd ? fileEnd - wholeEnd : 0; }
  // Damage met before the end: fragments that do not check, or records
  // whose fragments do not follow each other, dropped.
  std::size_t damagedRecords() const { return damaged; }
  std::uint64_t damagedBytes() const { return damagedSize; }

 private:
  bool loadBlock();
  void drop(std::uint64_t bytes);
  // Whether `crc` is the CRC-32 of `count` bytes of the block from `from`.
  bool checks(std::size_t from, std::size_t count, std::uint32_t crc);

  Read readBlock;
  std::string block;
  std::vector<std::uint32_t> prefix;  // CRCs of the block's prefixes, once damage is met in it
  std::uint64_t blockStart = 0;       // of `block` in the file
  std::size_t at = 0;                 // in `block`
  bool ended = false;
  std::string partial;             // the fragments of a record so far
  std::uint64_t partialStart = 0;  // where its first fragment begins
  bool inRecord = false;
  std::uint64_t wholeEnd = 0;
  std::uint64_t fileEnd = 0;
  std::size_t damaged = 0;
  std::uint64_t damagedSize = 0;
  bool inDamage = false;
  // Damage since the last whole record: counted once a whole record follows
  // it, else part of the torn tail.
  std::size_t pendingRecords = 0;
  std::uint64_t pendingBytes = 0;
};

}  // namespace brimlet::plugins::influxDbClient
