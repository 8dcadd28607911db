/*
 * Hands the host registry this plug-in's one service provider.
 */
#include "plugin/plugin.h"

namespace brimlet::plugins::influxDbClient {

Plugin::~Plugin() = default;

void Plugin::registerObjects(brimlet::plugin::Registry& registry) { registry.add(serviceProvider); }

}  // namespace brimlet::plugins::influxDbClient
