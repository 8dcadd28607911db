#include "local_victoria_metrics.h"

#include <httplib.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

std::string script(const std::string& arguments) {
  return std::string("'") + LOCAL_VICTORIA_METRICS_SCRIPT + "' " + arguments + " >/dev/null";
}

// BRIMLET_E2E_BASE_PORT places the local InfluxDB's nine ports from there;
// the program's server takes the next one, the others those after it.
std::string chosenPort(int basePortOffset) {
  const char* base = std::getenv("BRIMLET_E2E_BASE_PORT");
  return base != nullptr && *base != '\0' ? std::to_string(std::atoi(base) + basePortOffset) : "auto";
}

int recordedPort(const std::string& folder) {
  std::ifstream file(folder + "/port.env");
  const std::string name = "BRIMLET_VM_HTTP=";
  for (std::string line; std::getline(file, line);)
    if (line.starts_with(name)) return std::atoi(line.c_str() + name.size());
  throw std::runtime_error("no port in " + folder + "/port.env");
}

void stopIn(const std::string& folder) { std::system(script("stop '" + folder + "'").c_str()); }

// Starts with `command` (the script's, and its arguments after the folder)
// in an empty folder; what a crashed earlier run left there is stopped
// first, by the pid it recorded. Gives the port taken.
int startAfresh(const std::string& folder, const std::string& command, const std::string& arguments) {
  stopIn(folder);
  std::filesystem::remove_all(folder);
  std::string line = script(command + " '" + folder + "' " + arguments);
  if (std::system(line.c_str()) != 0) throw std::runtime_error("cannot start: " + line);
  return recordedPort(folder);
}

}  // namespace

LocalVictoriaMetrics::LocalVictoriaMetrics() : LocalVictoriaMetrics("victoria-metrics", 9) {}

LocalVictoriaMetrics::LocalVictoriaMetrics(const std::string& name, int basePortOffset)
    : folder(std::string(E2E_DIR) + "/" + name) {
  port = startAfresh(folder, "start", chosenPort(basePortOffset));
}

LocalVictoriaMetrics::~LocalVictoriaMetrics() { stopIn(folder); }

std::string LocalVictoriaMetrics::url() const { return "http://127.0.0.1:" + std::to_string(port); }

void LocalVictoriaMetrics::stop() { stopIn(folder); }

void LocalVictoriaMetrics::start() {
  std::string line = script("start '" + folder + "' " + std::to_string(port));
  if (std::system(line.c_str()) != 0) throw std::runtime_error("cannot start again: " + line);
}

std::vector<Series> LocalVictoriaMetrics::exportSeries(const std::string& names, std::size_t samples) const {
  std::vector<Series> series;
  for (int attempt = 0; attempt < 100; ++attempt) {
    series = exportOnce(names);
    std::size_t held = 0;
    for (const auto& one : series) held += one.values.size();
    if (held >= samples) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return series;
}

std::vector<Series> LocalVictoriaMetrics::exportOnce(const std::string& names) const {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(5, 0);
  // Rows wait in memory for about a second before a search can see them.
  client.Get("/internal/force_flush");
  auto answer = client.Post("/api/v1/export", httplib::Params{{"match[]", "{__name__=~\"" + names + "\"}"}});
  if (!answer || answer->status != 200) throw std::runtime_error("cannot export " + names + " from " + url());
  std::vector<Series> result;
  std::istringstream lines(answer->body);
  for (std::string line; std::getline(lines, line);) {
    rapidjson::Document document;
    document.Parse(line.c_str());
    if (document.HasParseError() || !document.IsObject()) throw std::runtime_error("bad export line: " + line);
    Series series;
    // Through a const value: the iterators of a mutable object make clang
    // see an ambiguous comparison in RapidJSON 1.1 under C++20.
    const rapidjson::Value& metric = document["metric"];
    for (const auto& label : metric.GetObject()) {
      if (std::string(label.name.GetString()) == "__name__")
        series.name = label.value.GetString();
      else
        series.labels[label.name.GetString()] = label.value.GetString();
    }
    for (const auto& value : document["values"].GetArray()) series.values.push_back(value.GetDouble());
    for (const auto& time : document["timestamps"].GetArray()) series.timestamps.push_back(time.GetInt64());
    result.push_back(std::move(series));
  }
  return result;
}

LocalVmAgent::LocalVmAgent(const std::string& name, int basePortOffset, const std::vector<std::string>& remoteWriteUrls)
    : folder(std::string(E2E_DIR) + "/" + name) {
  std::string arguments = chosenPort(basePortOffset);
  for (const auto& url : remoteWriteUrls) arguments += " '" + url + "'";
  port = startAfresh(folder, "start-agent", arguments);
}

LocalVmAgent::~LocalVmAgent() { stopIn(folder); }

std::string LocalVmAgent::url() const { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace e2e
