// What a server that stores part of a batch says it dropped: InfluxDB answers
// 400 (1.x) or 422 (2.x) with "partial write: ... dropped=N" in its body and
// keeps the other lines. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brimlet::plugins::influxDbClient {

// The lines a partial write lost, when `body` reports one: the N of its last
// "dropped=N" (an earlier one is text of an echoed line), plus each line the
// answer names as unparsable ("unable to parse '...'"), which 1.x leaves out
// of N. Nothing when the body says no such thing (a refusal of the whole
// batch, or any other answer). Saturates rather than wrapping; the caller
// bounds it by the lines it posted.
std::optional<std::uint64_t> partialWriteDropped(std::string_view body);

// The same for a body kept in part: its first bytes, its last bytes past
// those, and how many bytes between the two were not kept (0 when `head` and
// `tail` together are the whole body). Lines named as unparsable in the part
// not kept are not counted.
std::optional<std::uint64_t> partialWriteDropped(std::string_view head, std::string_view tail, std::uint64_t unkept);

}  // namespace brimlet::plugins::influxDbClient
