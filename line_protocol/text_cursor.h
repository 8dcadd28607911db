// Writes text at the end of a string the caller owns through a raw pointer,
// so that the many short pieces of a line cost a store or a copy each rather
// than a checked string append each.
//
// The cursor borrows the text for its lifetime; nothing else may touch it
// meanwhile. A cursor destroyed without commit() gives the text back as it
// found it, so a read that throws leaves no half-written line behind.
// Growing may move the bytes: a pointer from room() holds until the next
// room() or put(), and no text put at the cursor may come from the text
// itself. One thread.
//
// On a PendingText the cursor writes into the room the text keeps after its
// end, which is made once and reused by every line. On a std::string (short
// texts: a formatted value, an escaped name) the string's length runs ahead
// of the cursor, the room zero-filled, until commit() cuts it back.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "line_protocol/pending_text.h"

namespace brimlet::plugins::influxDbClient {

class TextCursor {
 public:
  explicit TextCursor(std::string& text)
      : storage(text), pending(nullptr), start(text.size()), at(text.data() + start), end(at) {}
  explicit TextCursor(PendingText& text)
      : storage(text.storage),
        pending(&text),
        start(text.length),
        at(storage.data() + start),
        end(storage.data() + storage.size()) {}
  TextCursor(const TextCursor&) = delete;
  TextCursor& operator=(const TextCursor&) = delete;
  ~TextCursor() {
    if (!committed && !pending) storage.resize(start);
  }

  // Room for `count` more bytes at the cursor; write there, then advanceTo().
  char* room(std::size_t count) {
    if (static_cast<std::size_t>(end - at) < count) grow(count);
    return at;
  }
  void advanceTo(char* next) { at = next; }

  void put(char byte) {
    *room(1) = byte;
    ++at;
  }
  void put(std::string_view text) {
    char* to = room(text.size());
    copyPiece(to, text.data(), text.size());
    at = to + text.size();
  }

  // The length the text will have if it ends here; rewind() takes the cursor
  // back to such a length (not before where the cursor started).
  std::size_t mark() const { return static_cast<std::size_t>(at - storage.data()); }
  void rewind(std::size_t mark) { at = storage.data() + mark; }

  // The text ends at the cursor; the cursor may not be used afterwards.
  void commit() {
    if (pending) {
      pending->length = mark();
    } else {
      storage.resize(mark());
    }
    committed = true;
  }

 private:
  void grow(std::size_t count);

  // The pieces of a line are short, and a call to memcpy with a length it
  // must dispatch on costs more than copying them: whole words inline, the
  // tail as one word that overlaps the last whole one, no byte loop. Long
  // pieces go to memcpy.
  static void copyPiece(char* to, const char* from, std::size_t size) {
    if (size >= 16) {
      if (size > 64) {
        std::memcpy(to, from, size);
        return;
      }
      for (std::size_t i = 0; i + 16 < size; i += 16) std::memcpy(to + i, from + i, 16);
      std::memcpy(to + size - 16, from + size - 16, 16);
    } else if (size >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size > 0) {
      to[0] = from[0];
      to[size / 2] = from[size / 2];
      to[size - 1] = from[size - 1];
    }
  }

  std::string& storage;
  PendingText* const pending;  // null on a plain std::string
  const std::size_t start;
  char* at;
  char* end;
  bool committed = false;
};

}  // namespace brimlet::plugins::influxDbClient
