// How the runner shows an error: "FILE:LINE:COLUMN: MESSAGE" for an error
// with a place in the model file, followed by that line and a caret under the
// column; the bare message otherwise.
#pragma once

#include <exception>
#include <string>

namespace brimlet::process {

// The one-line text of an error, located when it has a place.
std::string describeError(const std::exception_ptr& error);

// The full report: the line above, and for a located error the offending
// line of the file and a caret under the column.
std::string reportError(const std::exception_ptr& error);

}  // namespace brimlet::process
