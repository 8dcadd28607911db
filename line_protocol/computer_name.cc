#include "line_protocol/computer_name.h"

#include <sys/utsname.h>

#include <cstring>

namespace brimlet::plugins::influxDbClient {

std::string readComputerName() {
  // At most 15 characters, the size the name buffer has always had here; a
  // longer name is cut. A name that cannot be read is empty.
  constexpr std::size_t maxLength = 15;
  utsname system{};
  if (uname(&system) != 0) return "\"\"";
  std::string name(system.nodename, strnlen(system.nodename, maxLength));
  return name.empty() ? "\"\"" : name;
}

}  // namespace brimlet::plugins::influxDbClient
