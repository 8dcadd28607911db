// Generated record groups full of the bytes that line protocol treats
// specially, with what each of their lines is meant to say once a server has
// read it back, for tests that read the plug-in's lines with a real reader.
//
// Names come from texts of separators, quotes, backslash runs, "#", tab, CR,
// LF, NUL and non-ASCII characters; those the naming rules refuse are drawn
// again (and counted). Values cannot be refused: tag values and string fields
// take any such text. "Meant" is the text as read from the model, rewritten
// only as the README documents (see line_parser.h). Deterministic for a seed.
// One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct CorpusField {
  std::string key;
  std::string type;   // float, integer, unsigned, boolean, string
  std::string value;  // float bits in hex, decimal, true/false, or the text
  friend bool operator==(const CorpusField&, const CorpusField&) = default;
};

struct CorpusPoint {
  std::string name;
  std::vector<std::pair<std::string, std::string>> tags;  // sorted, "host" among them
  std::vector<CorpusField> fields;                        // in line order
  std::string time;                                       // nanoseconds
  friend bool operator==(const CorpusPoint&, const CorpusPoint&) = default;
};

void PrintTo(const CorpusPoint& point, std::ostream* out);

// One record group over one element; its attributes hold the values.
struct CorpusGroup {
  std::string attributes;          // the element's JSON object
  std::string recordGroup;         // the record group's JSON object
  std::vector<CorpusPoint> meant;  // one per measurement, in the order written; time left empty
};

// The bits of a double in hexadecimal, as CorpusField holds a float.
std::string floatBits(double number);

class LineCorpus {
 public:
  struct Options {
    bool unsignedIntegers = true;   // a 1.x server has none
    std::string hostTag = "PLC01";  // the computer name the test sets
  };
  LineCorpus(std::uint64_t seed, Options options);

  // A record group over `element` with one or two measurements, one to three
  // tags and one to four fields of every type. Its names never mean the same
  // as one another.
  CorpusGroup group(const std::string& element);

  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(engine() % bound); }
  std::size_t refusedNames() const { return refused; }

 private:
  std::string text(std::size_t maxPieces);
  template <typename Rule>
  std::string name(Rule rule);
  double anyDouble();

  std::mt19937_64 engine;
  Options options;
  std::size_t refused = 0;
};

}  // namespace testing_support
