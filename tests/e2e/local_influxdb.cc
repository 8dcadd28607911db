#include "local_influxdb.h"

#include <httplib.h>
#include <signal.h>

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

namespace {

void signalServer(const std::string& pidFile, int signal) {
  std::ifstream file(pidFile);
  int pid = 0;
  if (!(file >> pid) || pid <= 0 || kill(pid, signal) != 0) throw std::runtime_error("cannot signal " + pidFile);
}

}  // namespace

void LocalInfluxDb::pause() { signalServer(folder_ + "/influxd.pid", SIGSTOP); }
void LocalInfluxDb::resume() { signalServer(folder_ + "/influxd.pid", SIGCONT); }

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

}  // namespace e2e
