/*
 * Runs an external script through std::system to start and stop a local database server. The
 * constructor clears the server's folder and starts it on a base port taken from
 * BRIMLET_E2E_BASE_PORT or left to the script. It then reads the chosen HTTP port back from
 * ports.env, so later starts reuse the same ports. Each URL is that base port plus a fixed offset,
 * and createDatabase and query use offset 6. pause and resume send SIGSTOP and SIGCONT to the pid
 * the script wrote; the destructor stops the server.
 */
#include "local_influxdb.h"

#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace e2e {

namespace {

// A base port given in BRIMLET_E2E_BASE_PORT, `block` blocks of nine above
// it (the script checks that its ports are free), or "auto": a free block
// that the script picks.
std::string chosenBasePort(int block) {
  const char* chosen = std::getenv("BRIMLET_E2E_BASE_PORT");
  if (chosen == nullptr || *chosen == '\0') return "auto";
  if (block == 0) return chosen;  // as given: the script says what is wrong with it
  // For example, a base of 20000 with block 1 gives "20009", the first port of the next block of
  // nine.
  return std::to_string(std::atoi(chosen) + 9 * block);
}

// The port the script recorded in FOLDER/ports.env as NAME=PORT.
int recordedPort(const std::string& folder, const std::string& name) {
  std::ifstream file(folder + "/ports.env");
  for (std::string line; std::getline(file, line);)
    if (line.starts_with(name + "=")) return std::atoi(line.c_str() + name.size() + 1);
  // This is also reached when ports.env cannot be opened, since getline fails at once.
  throw std::runtime_error("no " + name + " in " + folder + "/ports.env");
}

std::string script(const std::string& arguments) {
  // The script path is single-quoted for the shell, and its standard output is discarded.
  return std::string("'") + LOCAL_INFLUXDB_SCRIPT + "' " + arguments + " >/dev/null";
}

}  // namespace

LocalInfluxDb::LocalInfluxDb(const std::string& name, int block) : folder_(std::string(E2E_DIR) + "/" + name) {
  // Removing the folder first means ports.env and the other files come from this start only, so
  // recordedPort cannot read a port left by an earlier run.
  std::filesystem::remove_all(folder_);
  start(chosenBasePort(block));
  // Every URL and query port is derived from this value, so it must be set before any of them is
  // used.
  basePort_ = recordedPort(folder_, "BRIMLET_INFLUX_HTTP");
}

LocalInfluxDb::~LocalInfluxDb() { stop(); }

// Started again after a stop, it keeps its ports: the tests' URLs hold them.
void LocalInfluxDb::start() { start(std::to_string(basePort_)); }

void LocalInfluxDb::start(const std::string& basePort) {
  std::string command = script("start '" + folder_ + "' " + basePort);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot start the local InfluxDB: " + command);
}

// The script's exit status is ignored here, unlike in start, so the destructor never throws.
void LocalInfluxDb::stop() { std::system(script("stop '" + folder_ + "'").c_str()); }

namespace {

void signalServer(const std::string& pidFile, int signal) {
  std::ifstream file(pidFile);
  int pid = 0;
  // Throws when the pid file cannot be read, holds no positive pid, or kill fails.
  if (!(file >> pid) || pid <= 0 || kill(pid, signal) != 0) throw std::runtime_error("cannot signal " + pidFile);
}

}  // namespace

void LocalInfluxDb::pause() { signalServer(folder_ + "/influxd.pid", SIGSTOP); }
void LocalInfluxDb::resume() { signalServer(folder_ + "/influxd.pid", SIGCONT); }

std::string LocalInfluxDb::url() const { return "http://127.0.0.1:" + std::to_string(basePort_); }
std::string LocalInfluxDb::secureUrl() const { return "https://127.0.0.1:" + std::to_string(basePort_ + 1); }
std::string LocalInfluxDb::caSignedUrl(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(basePort_ + 2);
}
std::string LocalInfluxDb::clientCertificateUrl() const { return "https://127.0.0.1:" + std::to_string(basePort_ + 3); }
std::string LocalInfluxDb::proxyUrl() const { return "http://127.0.0.1:" + std::to_string(basePort_ + 4); }
std::string LocalInfluxDb::telegrafAuthUrl() const { return "http://127.0.0.1:" + std::to_string(basePort_ + 5); }
std::string LocalInfluxDb::wrongNameUrl() const { return "https://127.0.0.1:" + std::to_string(basePort_ + 7); }

std::string LocalInfluxDb::proxyLog() const {
  std::ifstream file(folder_ + "/proxy-access.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string LocalInfluxDb::caFile() const { return folder_ + "/tls/ca.pem"; }
std::string LocalInfluxDb::clientCertFile() const { return folder_ + "/tls/client.pem"; }
std::string LocalInfluxDb::clientKeyFile() const { return folder_ + "/tls/client.key"; }
std::string LocalInfluxDb::otherCaFile() const { return folder_ + "/tls/other-ca.pem"; }
std::string LocalInfluxDb::otherClientCertFile() const { return folder_ + "/tls/other-client.pem"; }
std::string LocalInfluxDb::otherClientKeyFile() const { return folder_ + "/tls/other-client.key"; }
std::string LocalInfluxDb::mismatchedKeyFile() const { return folder_ + "/tls/mismatched.key"; }

std::vector<std::string> LocalInfluxDb::keyFiles() const {
  std::vector<std::string> files;
  for (const char* name : {"ca.key", "client.key", "other-ca.key", "other-client.key", "mismatched.key", "server.key",
                           "wrong-name.key", "key.pem"})
    files.push_back(folder_ + "/tls/" + name);
  return files;
}

void LocalInfluxDb::createDatabase(const std::string& name) const {
  httplib::Client client("127.0.0.1", basePort_ + 6);
  auto result = client.Post("/query", httplib::Params{{"q", "CREATE DATABASE \"" + name + "\""}});
  // A failed connection and any status other than 200 both throw.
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
