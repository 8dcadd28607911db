// Rows of a table of cases print as their names: a failing parameterised
// test then says "GetParam() = EmptyBody", not a dump of the row's bytes.
// A test file brings this in with `using testing_support::PrintTo;` in the
// namespace of its row types, where Google Test looks for it.
#pragma once

#include <ostream>
#include <string_view>

namespace testing_support {

template <typename Row>
requires requires(const Row& row) { std::string_view(row.name); }
void PrintTo(const Row& row, std::ostream* out) { *out << std::string_view(row.name); }

}  // namespace testing_support
