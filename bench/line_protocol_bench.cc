// The cost of the pieces of a line: escaping each kind of element, and
// formatting a field value of each type read through a host read handle.
#include <benchmark/benchmark.h>

#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "attributes.h"
#include "brimlet/data/quality.h"
#include "brimlet/data/time_point.h"
#include "brimlet/model/generic_element.h"
#include "brimlet/utils/core/uuid.h"
#include "line_protocol/escape.h"
#include "line_protocol/field_value.h"
#include "line_protocol/text_cursor.h"

namespace {

using namespace brimlet;
using namespace brimlet::plugins::influxDbClient;

// Needs no escaping in any element kind.
const std::string plainText = "temperature_outlet";
// Holds a comma, a space and an equals sign, the separators of a line, so the escapers meet
// characters they may have to escape.
const std::string specialText = "North,East zone=1";

// The escaper is a template argument, so each registration calls it directly. Arg 0 selects the
// plain text and arg 1 the special text.
template <void (*Append)(std::string&, std::string_view)>
void BM_AppendEscaped(benchmark::State& state) {
  const std::string& text = state.range(0) == 0 ? plainText : specialText;
  std::string line;
  // Reserved once: clear keeps the capacity, so the loop times escaping, not buffer growth.
  line.reserve(256);
  for (auto _ : state) {
    line.clear();
    Append(line, text);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetLabel(state.range(0) == 0 ? "no escape" : "with escapes");
}
// Every escaper is run on both texts.
BENCHMARK(BM_AppendEscaped<appendEscapedMeasurement>)->Arg(0)->Arg(1);
BENCHMARK(BM_AppendEscaped<appendEscapedKey>)->Arg(0)->Arg(1);
BENCHMARK(BM_AppendEscaped<appendEscapedTagValue>)->Arg(0)->Arg(1);
BENCHMARK(BM_AppendEscaped<appendEscapedStringField>)->Arg(0)->Arg(1);

// Escaping at a cursor that already has room, as the line writer escapes
// values: a short plain text, a short one with escapes, and a long string
// with a few.
template <void (*Append)(TextCursor&, std::string_view)>
void BM_EscapeAtCursor(benchmark::State& state) {
  static const std::string longText =
      "Boiler 1, hall A: burner restarted after a flame failure; operator note \"check the igniter\" "
      "and the gas valve; pressure back to 2.1 bar within 40 s, temperature stable at 61.5 degrees C";
  // Arg 0 selects the plain text, 1 the special text, 2 the long text.
  const std::string& text = state.range(0) == 0 ? plainText : state.range(0) == 1 ? specialText : longText;
  std::string line;
  TextCursor cursor(line);
  // Rewinding to this mark each iteration drops the previous output, so every append starts at the
  // same point.
  const std::size_t start = cursor.mark();
  for (auto _ : state) {
    cursor.rewind(start);
    Append(cursor, text);
    benchmark::DoNotOptimize(line.data());
  }
  // Counts input bytes, not escaped output: 18 per iteration for the plain text.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_EscapeAtCursor<appendEscapedTagValue>)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_EscapeAtCursor<appendEscapedStringField>)->Arg(0)->Arg(1)->Arg(2);

void BM_EscapeTagValueCopy(benchmark::State& state) {
  // Returns its result each time instead of appending to a buffer the caller reuses.
  for (auto _ : state) benchmark::DoNotOptimize(escapeTagValue(specialText));
}
BENCHMARK(BM_EscapeTagValueCopy);

// Indices 0 to 12 give one value of each supported type. Any other index gives an int32, which
// typeNames labels "unknown".
std::any sampleValue(int type) {
  switch (type) {
    case 0:
      return 21.456;
    case 1:
      return 0.5f;
    case 2:
      return std::int64_t{-1234567};
    case 3:
      return std::uint64_t{1234567};
    case 4:
      return true;
    case 5:
      return data::TimePoint(data::Ticks(17000000001234567));
    case 6:
      return data::Quality::good;
    case 7:
      return std::string("line1\nline2");
    case 8:
      return std::u8string(u8"r\u00e9acteur");
    case 9:
      return std::u16string(u"r\u00e9acteur");
    case 10:
      return std::u32string(U"r\u00e9acteur");
    case 11:
      return std::wstring(L"r\u00e9acteur");
    case 12:
      return utils::core::Uuid::fromString("30983b7e-5691-4947-a0ef-d74e33c256ae");
    default:
      return std::int32_t{7};
  }
}

// Must stay in step with sampleValue's cases; its 14 names cover the args 0 to 13 registered
// below.
const char* typeNames[] = {"double", "float",    "int64",     "uint64",    "bool",    "time", "quality",
                           "string", "u8string", "u16string", "u32string", "wstring", "uuid", "unknown"};

void BM_AppendFieldValue(benchmark::State& state) {
  auto type = static_cast<int>(state.range(0));
  // Element, attribute and handle are built once, outside the loop, so only readValue and
  // formatting are timed.
  model::GenericElement element("boiler1");
  element.setAttribute("value", std::make_shared<model::ConstantAttribute>(sampleValue(type)));
  auto handle = element.attributeReadHandle("value");
  std::string line;
  line.reserve(256);
  for (auto _ : state) {
    line.clear();
    // A fresh cursor on the cleared line each iteration, committed after the value is appended.
    TextCursor cursor(line);
    appendFieldValue(cursor, handle.readValue());
    cursor.commit();
    benchmark::DoNotOptimize(line.data());
  }
  state.SetLabel(typeNames[type]);
}
BENCHMARK(BM_AppendFieldValue)->DenseRange(0, 13);

}  // namespace
