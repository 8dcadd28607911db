/*
 * Builds the generator attributes from a model file's generator name and settings. makeGenerator
 * checks the attribute type, merges the settings over per-kind defaults through numbers(),
 * validates them and constructs Counter, Sine, Random or Now. Each numeric read computes a double
 * and NumericType::make turns it into the attribute's type. Concurrent reads are kept apart by an
 * atomic read count in Counter and a mutex in Random.
 */
#include "generators.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>

#include "brimlet/config/unknown_parameter.h"
#include "brimlet/utils/json/decoder/exception.h"
#include "run_clock.h"

namespace brimlet::model {

namespace {

using utils::json::decoder::Object;
using utils::json::decoder::Value;

// Converts to the attribute's type, clamped to its range.
class NumericType {
 public:
  explicit NumericType(std::string type) : type_(std::move(type)) {}
  static bool accepts(std::string_view type) {
    return type == "double" || type == "float" || type == "int64" || type == "uint64" || type == "int32";
  }
  // Integers are rounded to nearest, halves away from zero, and clamped before the cast: for
  // int32, 2.5 becomes 3 and 3e9 becomes 2147483647. NaN becomes 0 for every integer type.
  std::any make(double value) const {
    if (type_ == "double") return value;
    if (type_ == "float") {
      // Beyond the float range the value is the infinity of its sign.
      constexpr double largest = std::numeric_limits<float>::max();
      if (value > largest) return std::numeric_limits<float>::infinity();
      if (value < -largest) return -std::numeric_limits<float>::infinity();
      return static_cast<float>(value);
    }
    if (std::isnan(value)) value = 0;
    // The bounds sit just inside the int64 and uint64 ranges, so the cast never receives a value
    // it cannot hold.
    if (type_ == "int64") return static_cast<std::int64_t>(std::clamp(std::round(value), -9.2e18, 9.2e18));
    if (type_ == "uint64") return static_cast<std::uint64_t>(std::clamp(std::round(value), 0.0, 1.8e19));
    return static_cast<std::int32_t>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
  }

 private:
  std::string type_;
};

class Counter : public Attribute {
 public:
  Counter(NumericType type, double start, double step) : type_(std::move(type)), start_(start), step_(step) {}
  std::any read() const override {
    // Each read takes its own index k, so concurrent reads never share a value: start 10 and step
    // 2 give 10, 12, 14.
    auto k = reads_.fetch_add(1, std::memory_order_relaxed);
    return type_.make(start_ + step_ * static_cast<double>(k));
  }

 private:
  NumericType type_;
  double start_;
  double step_;
  mutable std::atomic<std::uint64_t> reads_{0};
};

class Sine : public Attribute {
 public:
  Sine(NumericType type, double amplitude, double offset, double period)
      : type_(std::move(type)), amplitude_(amplitude), offset_(offset), period_(period) {}
  std::any read() const override {
    // Ticks are turned into seconds at ten million per second. With period 60 at 15 seconds the
    // phase is 0.25, and the read gives offset + amplitude.
    double seconds = static_cast<double>(RunClock::now().time_since_epoch().count()) / 1e7;
    double phase = std::fmod(seconds, period_) / period_;
    return type_.make(offset_ + amplitude_ * std::sin(2 * std::numbers::pi * phase));
  }

 private:
  NumericType type_;
  double amplitude_;
  double offset_;
  double period_;
};

class Random : public Attribute {
 public:
  Random(NumericType type, double min, double max, std::uint64_t seed)
      : type_(std::move(type)), distribution_(min, max), engine_(seed) {}
  std::any read() const override {
    // The engine and the distribution change state on every draw, so draws are serialised.
    std::lock_guard lock(mutex_);
    return type_.make(distribution_(engine_));
  }

 private:
  NumericType type_;
  mutable std::uniform_real_distribution<double> distribution_;
  mutable std::mt19937_64 engine_;
  mutable std::mutex mutex_;
};

class Now : public Attribute {
 public:
  std::any read() const override { return RunClock::now(); }
};

[[noreturn]] void fail(const utils::json::decoder::Location& location, const std::string& message) {
  utils::json::decoder::throwWithLocation(location, std::runtime_error(message));
}

// The named numbers of a generator's settings; missing ones take `defaults`.
std::map<std::string, double> numbers(const Value& settings, const std::map<std::string, double>& defaults) {
  std::map<std::string, double> values = defaults;
  // Every setting must name one of the defaults, and its number text must parse completely: "1x"
  // or an out-of-range number is a range error at that value.
  for (auto [name, value] : settings.asObject()) {
    auto it = values.find(std::string(name));
    if (it == values.end()) config::throwUnknownParameterError(name);
    std::string_view text = value.parseNumberString();
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), it->second);
    if (error != std::errc() || end != text.data() + text.size()) value.throwRangeError();
  }
  return values;
}

}  // namespace

bool isGenerator(std::string_view name) {
  return name == "counter" || name == "sine" || name == "random" || name == "now";
}

std::shared_ptr<const Attribute> makeGenerator(const std::string& type, const utils::json::decoder::Name& generator,
                                               const Value& settings) {
  std::string_view kind = generator;
  if (kind == "now") {
    // "now" is checked before the numeric types because its type is time, and its settings are
    // never read.
    if (type != "time") fail(generator.location(), "the generator \"now\" needs the type \"time\"");
    return std::make_shared<Now>();
  }
  if (!NumericType::accepts(type))
    fail(generator.location(), "the generator \"" + std::string(kind) + "\" needs a numeric type");
  NumericType numeric(type);
  if (kind == "counter") {
    auto values = numbers(settings, {{"start", 0}, {"step", 1}});
    return std::make_shared<Counter>(numeric, values["start"], values["step"]);
  }
  if (kind == "sine") {
    auto values = numbers(settings, {{"amplitude", 1}, {"offset", 0}, {"period", 60}});
    // The negated comparison also rejects NaN, and a positive period keeps the fmod and the
    // division in read defined.
    if (!(values["period"] > 0)) fail(settings.location(), "the period of a sine must be positive");
    return std::make_shared<Sine>(numeric, values["amplitude"], values["offset"], values["period"]);
  }
  // Any kind other than now, counter and sine is built as random.
  auto values = numbers(settings, {{"min", 0}, {"max", 1}, {"seed", 1}});
  if (!(values["min"] <= values["max"])) fail(settings.location(), "the minimum of a random value exceeds its maximum");
  // uniform_real_distribution needs min <= max and a finite max - min.
  if (!std::isfinite(values["max"] - values["min"]))
    fail(settings.location(), "the range of a random value is too wide");
  double seed = values["seed"];
  // The bound is 2^64, so only whole seeds in range reach the cast: 1.5 or -1 fail.
  if (!(seed >= 0 && seed < 18446744073709551616.0 && seed == std::floor(seed)))
    fail(settings.location(), "the seed of a random value must be an unsigned integer");
  return std::make_shared<Random>(numeric, values["min"], values["max"], static_cast<std::uint64_t>(values["seed"]));
}

}  // namespace brimlet::model
