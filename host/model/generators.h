// Attributes whose value changes: the sources of the host's demo and test
// models. Each reads safely from several threads at once.
//
//   counter {start, step}             start, start + step, ... one step per read
//   sine {amplitude, offset, period}  offset + amplitude * sin(2 pi t / period), t the time of the run in seconds
//   random {min, max, seed}           uniformly distributed, repeatable for a seed
//   now                               the time of the run
//
// Numbers are made as double and converted to the attribute's numeric type
// (double, float, int64, uint64, int32); "now" needs the type "time".
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "brimlet/model/attribute.h"
#include "brimlet/utils/json/decoder/value.h"

namespace brimlet::model {

// A generator attribute of `type` from the generator's name and its settings
// (`settings` is ignored for "now"). Errors are located host errors.
std::shared_ptr<const Attribute> makeGenerator(const std::string& type, const utils::json::decoder::Name& generator,
                                               const utils::json::decoder::Value& settings);

// Whether `name` is one of the generators above.
bool isGenerator(std::string_view name);

}  // namespace brimlet::model
