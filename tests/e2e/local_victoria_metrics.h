// A local VictoriaMetrics for end-to-end tests: started by
// scripts/local-victoria-metrics.sh on a free loopback port (or at
// BRIMLET_E2E_BASE_PORT + 9, checked first) with a folder of its own, and
// stopped when the object goes. One thread uses it at a time.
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
  LocalVictoriaMetrics();  // starts it; throws when it cannot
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

 private:
  std::vector<Series> exportOnce(const std::string& names) const;

  std::string folder;
  int port = 0;
};

}  // namespace e2e
