// The one write request of this process that keeps its batches in a spool
// directory: two requests writing one log would corrupt it. A claim is taken
// when the model is loaded (so that the second request's error can point at
// its key) and given back when the request goes.
//
// Any thread: the claims of all requests sit behind one lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace brimlet::plugins::influxDbClient {

class SpoolClaim {
 public:
  // Claims `directory` (absolute, normalised) for the request named `owner`.
  // Gives the name of the request holding it already, when one does.
  static std::optional<std::string> take(const std::string& directory, const std::string& owner,
                                         std::unique_ptr<SpoolClaim>& claim);
  SpoolClaim(const SpoolClaim&) = delete;
  SpoolClaim& operator=(const SpoolClaim&) = delete;
  ~SpoolClaim();

  const std::string& directory() const { return path; }

 private:
  explicit SpoolClaim(std::string directory) : path(std::move(directory)) {}

  std::string path;
};

}  // namespace brimlet::plugins::influxDbClient
