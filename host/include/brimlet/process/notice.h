// Notices: what a microservice tells the operator that is no error (data
// found on disk at start, a fallback taken), shown by the host where it shows
// failures. Any thread; a notice is one line of text.
#pragma once

#include <functional>
#include <string_view>

#include "brimlet/api.h"

namespace brimlet::process {

BRIMLET_API void notice(std::string_view message);

// For the host: where notices go. The default writes each to standard error
// as a line of its own; an empty function restores it.
BRIMLET_API void setNoticeSink(std::function<void(std::string_view)> sink);

}  // namespace brimlet::process
