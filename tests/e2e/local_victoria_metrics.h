// A local VictoriaMetrics for end-to-end tests, and a vmagent in front of
// such nodes: each started by scripts/local-victoria-metrics.sh on a free
// loopback port (or at a fixed offset from BRIMLET_E2E_BASE_PORT, checked
// first) with a folder of its own under the build's e2e folder, and stopped
// when the object goes. One thread uses each at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// One series as the export API gives it: the name and labels, and its
// samples in time order (timestamps in milliseconds).
struct Series {
  std::string name;
  std::map<std::string, std::string> labels;
  std::vector<double> values;
  std::vector<std::int64_t> timestamps;
};

class LocalVictoriaMetrics {
 public:
  // Each starts it with an empty store; throws when it cannot. The first is
  // the test program's server (folder victoria-metrics, base port + 9).
  LocalVictoriaMetrics();
  LocalVictoriaMetrics(const std::string& name, int basePortOffset);
  ~LocalVictoriaMetrics();
  LocalVictoriaMetrics(const LocalVictoriaMetrics&) = delete;
  LocalVictoriaMetrics& operator=(const LocalVictoriaMetrics&) = delete;

  // The root URL; the plug-in's version-2 writes go to URL/api/v2/write.
  std::string url() const;

  // Every series whose name matches the regular expression `names`, once it
  // holds `samples` samples in all: the server makes writes searchable in
  // the background, so it is asked again (for at most 10 s) until they are
  // there. What it holds then, fewer or not.
  std::vector<Series> exportSeries(const std::string& names, std::size_t samples) const;

  // Stops it as an operator would (SIGTERM: what it holds in memory is
  // written out), and starts it again on the same port with the same store.
  void stop();
  void start();

 private:
  std::vector<Series> exportOnce(const std::string& names) const;

  std::string folder;
  int port = 0;
};

// A vmagent that takes the plug-in's version-2 writes and sends every sample
// to each of its remote-write URLs (a node's url() + "/api/v1/write"),
// queueing for a node that does not take them, within 100 ms otherwise.
class LocalVmAgent {
 public:
  // Starts it with an empty queue; throws when it cannot.
  LocalVmAgent(const std::string& name, int basePortOffset, const std::vector<std::string>& remoteWriteUrls);
  ~LocalVmAgent();
  LocalVmAgent(const LocalVmAgent&) = delete;
  LocalVmAgent& operator=(const LocalVmAgent&) = delete;

  // The root URL; the plug-in's version-2 writes go to URL/api/v2/write.
  std::string url() const;

 private:
  std::string folder;
  int port = 0;
};

}  // namespace e2e
