/*
 * Keeps one process-wide map from spool directory to the owner that claimed it, behind one mutex:
 * take adds an entry and hands out a claim, whose destructor erases it.
 */
#include "delivery/spool_claim.h"

#include <map>
#include <mutex>

namespace brimlet::plugins::influxDbClient {

namespace {

std::mutex claimsLock;

std::map<std::string, std::string>& claims() {
  static std::map<std::string, std::string> byDirectory;
  return byDirectory;
}

}  // namespace

std::optional<std::string> SpoolClaim::take(const std::string& directory, const std::string& owner,
                                            std::unique_ptr<SpoolClaim>& claim) {
  std::lock_guard<std::mutex> lock(claimsLock);
  // emplace keeps an existing entry, so a second take returns the first owner's name and leaves
  // claim unset.
  auto [found, added] = claims().emplace(directory, owner);
  if (!added) return found->second;
  claim.reset(new SpoolClaim(directory));
  return std::nullopt;
}

SpoolClaim::~SpoolClaim() {
  std::lock_guard<std::mutex> lock(claimsLock);
  claims().erase(path);
}

}  // namespace brimlet::plugins::influxDbClient
