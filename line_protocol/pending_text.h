// The text of a batch being written: whole lines, and room after them that a
// TextCursor writes the next line into.
//
// Owned by one write request and used by one thread at a time. The room is
// made once, when the text first grows that far, and kept across batches
// (clear() keeps it), so writing a line never zero-fills memory the way
// growing a std::string would. Only the text, never the room, is ever read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

class TextCursor;

class PendingText {
 public:
  std::string_view view() const { return {storage.data(), length}; }
  const char* data() const { return storage.data(); }
  std::size_t size() const { return length; }
  bool empty() const { return length == 0; }

  void append(std::string_view text);
  // Cuts the text back to its first `size` bytes (at most size()).
  void truncate(std::size_t size) { length = size < length ? size : length; }
  // Forgets the text; the room stays for the next batch.
  void clear() { length = 0; }
  // Forgets the text and gives its memory back.
  void release();

 private:
  friend class TextCursor;

  // Makes room for at least `count` bytes after `used`; the room grows
  // geometrically, so a batch grows it a few times only.
  void makeRoom(std::size_t used, std::size_t count);

  // The text, then room: its size is where the room ends.
  std::string storage;
  std::size_t length = 0;
};

}  // namespace brimlet::plugins::influxDbClient
