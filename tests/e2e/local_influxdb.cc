#include "local_influxdb.h"

#include <httplib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace e2e {

namespace {

int basePort() {
  const char* chosen = std::getenv("BRIMLET_E2E_BASE_PORT");
  return chosen != nullptr ? std::atoi(chosen) : 28080;
}

std::string script(const std::string& arguments) {
  return std::string("'") + LOCAL_INFLUXDB_SCRIPT + "' " + arguments + " >/dev/null";
}

}  // namespace

LocalInfluxDb::LocalInfluxDb() : folder_(std::string(E2E_DIR) + "/influxdb"), basePort_(basePort()) {
  std::filesystem::remove_all(folder_);
  start();
}

LocalInfluxDb::~LocalInfluxDb() { stop(); }

void LocalInfluxDb::start() {
  std::string command = script("start '" + folder_ + "' " + std::to_string(basePort_));
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot start the local InfluxDB: " + command);
}

void LocalInfluxDb::stop() { std::system(script("stop '" + folder_ + "'").c_str()); }

std::string LocalInfluxDb::url() const { return "http://127.0.0.1:" + std::to_string(basePort_); }
std::string LocalInfluxDb::secureUrl() const { return "https://127.0.0.1:" + std::to_string(basePort_ + 1); }

void LocalInfluxDb::createDatabase(const std::string& name) const {
  httplib::Client client("127.0.0.1", basePort_ + 6);
  auto result = client.Post("/query", httplib::Params{{"q", "CREATE DATABASE \"" + name + "\""}});
  if (!result || result->status != 200) throw std::runtime_error("cannot create database " + name);
}

std::string LocalInfluxDb::query(const std::string& database, const std::string& statement) const {
  httplib::Client client("127.0.0.1", basePort_ + 6);
  auto result =
      client.Get("/query", httplib::Params{{"db", database}, {"epoch", "ns"}, {"q", statement}}, httplib::Headers{});
  if (!result) throw std::runtime_error("query failed: " + statement);
  return result->body;
}

Outcome runHost(const std::string& arguments) {
  std::string command = std::string("'") + BRIMLET_HOST + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  Outcome outcome{0, {}};
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, count);
  int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string writeModel(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(E2E_DIR);
  std::string path = std::string(E2E_DIR) + "/" + name;
  std::ofstream(path) << text;
  return path;
}

}  // namespace e2e
