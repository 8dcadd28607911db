/*
 * Checks computerNameFrom on chosen names: cut to 15 characters, with spaces, commas and equals
 * signs escaped and a trailing backslash dropped. An empty or missing name is written as two quote
 * characters. A second test compares computerName with gethostname.
 */
#include "line_protocol/computer_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

using namespace brimlet::plugins::influxDbClient;

TEST(ComputerName, IsTheHostNameCutTo15CharactersAndEscaped) {
  EXPECT_EQ(computerNameFrom("PLC01"), "PLC01");
  EXPECT_EQ(computerNameFrom("a-very-long-host-name.example"), "a-very-long-hos");
  EXPECT_EQ(computerNameFrom("plant floor,1=a"), "plant\\ floor\\,1\\=a");
  EXPECT_EQ(computerNameFrom("name\\"), "name");
  EXPECT_EQ(computerNameFrom(""), "\"\"");
  EXPECT_EQ(computerNameFrom(std::nullopt), "\"\"");
}

TEST(ComputerName, IsReadWhenTheLibraryIsLoaded) {
  char buffer[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(buffer, sizeof buffer), 0);
  EXPECT_EQ(computerName, computerNameFrom(buffer));
}

}  // namespace
