// Compiled into each program that runs the host, with that program's
// BRIMLET_HOST and TEST_MODEL_DIR: the rest of host_runner is compiled once.
#include "host_runner.h"

namespace testing_support {

const char* const hostProgram = BRIMLET_HOST;
const char* const modelFolder = TEST_MODEL_DIR;

}  // namespace testing_support
