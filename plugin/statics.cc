// Every static object of the library, defined in this one file so that they
// are built in the order written here and destroyed in the reverse order: the
// order of statics across files is unspecified in C++. Nothing else in the
// library may have a static with a dynamic initialiser that uses them.
#include "client/client.h"
#include "line_protocol/computer_name.h"
#include "plugin/plugin.h"
#include "write_request/write_request.h"

namespace brimlet::plugins::influxDbClient {

namespace {
Plugin plugin;  // announces the library to the host
}  // namespace

Client::Class Client::Class::instance;

std::string computerName = readComputerName();

WriteRequest::Class WriteRequest::Class::instance;

}  // namespace brimlet::plugins::influxDbClient
