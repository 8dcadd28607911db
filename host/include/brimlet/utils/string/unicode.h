// Unicode transcoding of the host: decoders that turn code units into code
// points, and sinks that receive code points.
//
// A decoder takes one code unit at a time and hands every complete code point
// to a sink. Invalid input (a lone surrogate, a unit above U+10FFFF) becomes
// U+FFFD REPLACEMENT CHARACTER. The objects are small values with no shared
// state; each one is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "brimlet/api.h"

namespace brimlet::utils::string::detail {

inline constexpr char32_t replacementCharacter = U'\uFFFD';

// Receives code points from a decoder.
class BRIMLET_API UnicodeSink {
 public:
  virtual void handleCodePoint(char32_t codePoint) = 0;

 protected:
  ~UnicodeSink() = default;
};

// Decoder<N> reads code units of N bytes: 2 for UTF-16, 4 for UTF-32.
template <int CodeUnitSize>
class Decoder;

template <>
class Decoder<2> {
 public:
  template <typename Sink>
  void handleCodeUnit(char16_t unit, Sink& sink) {
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (highSurrogate_ != 0) sink.handleCodePoint(replacementCharacter);
      highSurrogate_ = unit;
      return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (highSurrogate_ == 0) {
        sink.handleCodePoint(replacementCharacter);
        return;
      }
      char32_t codePoint = 0x10000 + ((char32_t(highSurrogate_) - 0xD800) << 10) + (char32_t(unit) - 0xDC00);
      highSurrogate_ = 0;
      sink.handleCodePoint(codePoint);
      return;
    }
    if (highSurrogate_ != 0) {
      highSurrogate_ = 0;
      sink.handleCodePoint(replacementCharacter);
    }
    sink.handleCodePoint(unit);
  }

  // No unit follows: a high surrogate still waiting for its partner is
  // reported as invalid.
  template <typename Sink>
  void handleEnd(Sink& sink) {
    if (highSurrogate_ != 0) {
      highSurrogate_ = 0;
      sink.handleCodePoint(replacementCharacter);
    }
  }

 private:
  char16_t highSurrogate_ = 0;
};

template <>
class Decoder<4> {
 public:
  template <typename Sink>
  void handleCodeUnit(char32_t unit, Sink& sink) {
    bool valid = unit <= 0x10FFFF && !(unit >= 0xD800 && unit <= 0xDFFF);
    sink.handleCodePoint(valid ? unit : replacementCharacter);
  }

  template <typename Sink>
  void handleEnd(Sink&) {}
};

// Encoder<N> writes code units of N bytes; Encoder<1> writes UTF-8.
template <int CodeUnitSize>
class Encoder;

// Collects the UTF-8 bytes of the code points it receives until the caller
// takes them and resets the count. One decoder step yields at most two code
// points (an invalid pending surrogate and the current unit), so the buffer
// holds eight bytes; the caller resets after every step.
template <>
class Encoder<1> final : public UnicodeSink {
 public:
  void handleCodePoint(char32_t codePoint) override {
    if (codePoint < 0x80) {
      put(char(codePoint));
    } else if (codePoint < 0x800) {
      put(char(0xC0 | (codePoint >> 6)));
      put(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
      put(char(0xE0 | (codePoint >> 12)));
      put(char(0x80 | ((codePoint >> 6) & 0x3F)));
      put(char(0x80 | (codePoint & 0x3F)));
    } else {
      put(char(0xF0 | (codePoint >> 18)));
      put(char(0x80 | ((codePoint >> 12) & 0x3F)));
      put(char(0x80 | ((codePoint >> 6) & 0x3F)));
      put(char(0x80 | (codePoint & 0x3F)));
    }
  }

  const char* data() const { return bytes_.data(); }
  std::size_t count() const { return count_; }
  void reset() { count_ = 0; }

 private:
  void put(char byte) { bytes_[count_++ & 7] = byte; }

  std::array<char, 8> bytes_{};
  std::size_t count_ = 0;
};

// Counts the code units of N bytes that the received code points need.
template <int CodeUnitSize>
class CodeUnitCounter;

template <>
class CodeUnitCounter<1> final : public UnicodeSink {
 public:
  void handleCodePoint(char32_t codePoint) override {
    size_ += codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
  }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

}  // namespace brimlet::utils::string::detail
