// Writes text at the end of a string the caller owns through a raw pointer,
// so that the many short pieces of a line cost a store or a copy each rather
// than a checked string append each.
//
// The cursor borrows the string for its lifetime; nothing else may touch the
// string meanwhile. The string's length runs ahead of the text (the room not
// yet written holds zero bytes) until commit() cuts it back to the cursor; a
// cursor destroyed without commit() gives the string back as it found it, so
// a read that throws leaves no half-written line behind. Growing may move the
// string's bytes: a pointer from room() holds until the next room() or put(),
// and no text put at the cursor may come from the string itself. One thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

class TextCursor {
 public:
  explicit TextCursor(std::string& text) : out(text), start(text.size()), at(text.data() + start), end(at) {}
  TextCursor(const TextCursor&) = delete;
  TextCursor& operator=(const TextCursor&) = delete;
  ~TextCursor() {
    if (!committed) out.resize(start);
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
    // The pieces of a line are short: word-sized copies inline beat a call.
    const char* from = text.data();
    std::size_t left = text.size();
    for (; left >= 8; left -= 8, from += 8, to += 8) std::memcpy(to, from, 8);
    for (; left > 0; --left) *to++ = *from++;
    at = to;
  }

  // The length the string will have if the text ends here; rewind() takes the
  // cursor back to such a length (not before where the cursor started).
  std::size_t mark() const { return static_cast<std::size_t>(at - out.data()); }
  void rewind(std::size_t mark) { at = out.data() + mark; }

  // The string ends at the cursor; the cursor may not be used afterwards.
  void commit() {
    out.resize(mark());
    committed = true;
  }

 private:
  void grow(std::size_t count);

  std::string& out;
  const std::size_t start;
  char* at;
  char* end;
  bool committed = false;
};

}  // namespace brimlet::plugins::influxDbClient
