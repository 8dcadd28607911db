/*
 * Runs the configured brimlet-host through a shell with popen and returns its exit status and what
 * it printed. Standard error is either folded into the output or kept in a per-process file that
 * is read back afterwards. Also writes model files into the test folder.
 */
#include "host_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

namespace {

// Runs `command` in a shell and collects its standard output.
int collect(const std::string& command, std::string& output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  int status = pclose(pipe);
  // A run that did not exit normally, such as one killed by a signal, reports -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program path is single-quoted so that spaces in it survive the shell; the arguments are
// passed on as written.
std::string hostCommand(const std::string& arguments) { return std::string("'") + hostProgram + "' " + arguments; }

}  // namespace

Outcome runHost(const std::string& arguments) {
  Outcome outcome{0, {}};
  outcome.status = collect(hostCommand(arguments) + " 2>&1", outcome.output);
  return outcome;
}

Streams runHostApart(const std::string& arguments) {
  std::filesystem::create_directories(modelFolder);
  // Tests may run side by side, each in a process of its own.
  std::string errors = std::string(modelFolder) + "/stderr-" + std::to_string(getpid()) + ".txt";
  Streams streams{-1, {}, {}};
  // pclose in collect waits for the host to end, so the error file is complete by the time it is
  // read.
  streams.status = collect(hostCommand(arguments) + " 2>'" + errors + "'", streams.out);
  std::ifstream file(errors, std::ios::binary);
  streams.err.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return streams;
}

std::string writeModel(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(modelFolder);
  std::string path = std::string(modelFolder) + "/" + name;
  std::ofstream(path) << text;
  return path;
}

}  // namespace testing_support
