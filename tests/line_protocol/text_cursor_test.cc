// The cursor that writes lines into the pending text of a batch: what stays,
// what is given back, and pieces of every length copied exactly.
#include "line_protocol/text_cursor.h"

#include <gtest/gtest.h>

#include <string>

#include "line_protocol/pending_text.h"

namespace {

using brimlet::plugins::influxDbClient::PendingText;
using brimlet::plugins::influxDbClient::TextCursor;

// Without commit the cursor is dropped, and the text stays as it was before the cursor was made.
void writeLine(PendingText& text, const std::string& line, bool commit = true) {
  TextCursor cursor(text);
  cursor.put(line);
  if (commit) cursor.commit();
}

// Bytes that differ from their neighbours, so a piece copied one byte off
// shows.
std::string countingBytes(std::size_t length) {
  std::string bytes;
  // Bytes cycle through 90 printable characters from '!', so neighbouring bytes always differ.
  for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>('!' + i % 90);
  return bytes;
}

TEST(TextCursor, PiecesOfEveryLengthAreCopiedExactly) {
  PendingText text;
  std::string expected;
  // Each piece is framed by '<' and '>', and the whole text is checked after every line, so a copy
  // that is short, long or shifted by one byte fails at its length.
  for (std::size_t length = 0; length <= 200; ++length) {
    std::string piece = countingBytes(length);
    TextCursor cursor(text);
    cursor.put('<');
    cursor.put(piece);
    cursor.put('>');
    cursor.commit();
    expected += '<' + piece + '>';
    ASSERT_EQ(text.view(), expected) << "piece of " << length << " bytes";
  }
}

TEST(TextCursor, LineNotCommittedLeavesTheTextAsItWas) {
  PendingText text;
  writeLine(text, "first\n");
  writeLine(text, "half a line that a failed read ends", false);
  EXPECT_EQ(text.view(), "first\n");
  writeLine(text, "second\n");
  EXPECT_EQ(text.view(), "first\nsecond\n");
}

TEST(TextCursor, RoomLeftByAnEarlierBatchIsNeverPartOfTheText) {
  PendingText text;
  writeLine(text, std::string(5000, 'a') + "\n");
  // clear() may keep the room of the 5000-byte line, but view() must show only what was written
  // after it.
  text.clear();
  writeLine(text, "b\n");
  EXPECT_EQ(text.view(), "b\n");
  text.truncate(1);
  EXPECT_EQ(text.view(), "b");
  text.truncate(10);  // only ever cuts back
  EXPECT_EQ(text.view(), "b");
}

TEST(TextCursor, GrowingInTheMiddleOfALineKeepsItsStart) {
  PendingText text;
  writeLine(text, "kept\n");
  TextCursor cursor(text);
  cursor.put("start,");
  const std::size_t mark = cursor.mark();
  // room() may move the buffer, so pointers taken before it no longer hold. mark() is an offset
  // and still holds, and rewind(mark) drops the x written after it.
  char* room = cursor.room(1000000);  // moves the bytes
  room[0] = 'x';
  cursor.advanceTo(room + 1);
  cursor.rewind(mark);
  cursor.put("end\n");
  cursor.commit();
  EXPECT_EQ(text.view(), "kept\nstart,end\n");
}

TEST(TextCursor, AppendedTextFollowsTheLines) {
  PendingText text;
  writeLine(text, "line\n");
  // append() adds text after the committed lines; release() empties the text, and the cursor then
  // writes from the start again.
  text.append("statistics\n");
  EXPECT_EQ(text.view(), "line\nstatistics\n");
  text.release();
  EXPECT_TRUE(text.empty());
  writeLine(text, "again\n");
  EXPECT_EQ(text.view(), "again\n");
}

// On a std::string the cursor writes after the existing contents. Commit leaves the string ending
// at the cursor, and a cursor dropped uncommitted leaves the string unchanged.
TEST(TextCursor, OnAStringTheStringEndsAtTheCursor) {
  std::string text = "head ";
  {
    TextCursor cursor(text);
    cursor.put(countingBytes(300));
    cursor.commit();
  }
  EXPECT_EQ(text, "head " + countingBytes(300));
  {
    TextCursor cursor(text);
    cursor.put("dropped");
  }
  EXPECT_EQ(text, "head " + countingBytes(300));
}

}  // namespace
