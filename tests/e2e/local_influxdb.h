// The local InfluxDB (the database server behind nginx) for end-to-end tests,
// started by the scripts on ports of its own and stopped at the end.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace e2e {

class LocalInfluxDb {
 public:
  LocalInfluxDb();  // starts it; throws when it cannot
  ~LocalInfluxDb();

  void stop();
  void start();
  // Freezes the database server (SIGSTOP) and thaws it: connections are
  // taken but not answered meanwhile, as by a hung server.
  void pause();
  void resume();

  std::string url() const;        // the write endpoint, HTTP
  std::string secureUrl() const;  // the write endpoint, HTTPS
  void createDatabase(const std::string& name) const;
  // The JSON answer of a query to the database itself (epoch=ns).
  std::string query(const std::string& database, const std::string& statement) const;

 private:
  std::string folder_;
  int basePort_;
};

}  // namespace e2e
