// The runner, run as a user runs it: a built brimlet-host started with
// arguments, its exit status and what it printed; and model files written
// for it into a folder of the test program's own.
#pragma once

#include <string>

namespace testing_support {

struct Outcome {
  int status;          // the exit status, -1 when it did not exit
  std::string output;  // standard output and error together
};

// Standard output and standard error of one run, apart.
struct Streams {
  int status;
  std::string out;
  std::string err;
};

// Runs brimlet-host with `arguments` (already quoted for the shell).
Outcome runHost(const std::string& arguments);
Streams runHostApart(const std::string& arguments);

// Writes `text` to the file `name` in the test folder and returns its path.
std::string writeModel(const std::string& name, const std::string& text);

// What each program that runs the host gives this library: the brimlet-host
// it runs and the folder of its own for model files and the runner's output.
// Defined in host_runner_setup.cc, which each such program compiles with its
// own BRIMLET_HOST and TEST_MODEL_DIR.
extern const char* const hostProgram;
extern const char* const modelFolder;

}  // namespace testing_support
