// The local InfluxDB (the database server behind nginx) for end-to-end tests,
// started by the scripts on a block of free ports (or from
// BRIMLET_E2E_BASE_PORT, checked first) and stopped at the end.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace e2e {

class LocalInfluxDb {
 public:
  // Starts it with its files under E2E_DIR/NAME; throws when it cannot. With
  // BRIMLET_E2E_BASE_PORT set, server number `block` takes the nine ports
  // that many blocks of nine above it, so a second server can run beside
  // the shared one.
  explicit LocalInfluxDb(const std::string& name = "influxdb", int block = 0);
  ~LocalInfluxDb();

  void stop();
  void start();  // on the ports of the first start
  // Freezes the database server (SIGSTOP) and thaws it: connections are
  // taken but not answered meanwhile, as by a hung server.
  void pause();
  void resume();

  std::string url() const;        // the write endpoint, HTTP
  std::string secureUrl() const;  // the write endpoint, HTTPS, self-signed certificate
  // The write endpoint over HTTPS with a certificate of the private CA that
  // names localhost and 127.0.0.1; `host` is the name the URL uses.
  std::string caSignedUrl(const std::string& host = "127.0.0.1") const;
  // As caSignedUrl, and nginx answers 400 to a client that shows no
  // certificate the private CA signed.
  std::string clientCertificateUrl() const;
  // HTTPS with a certificate of the private CA for another name only.
  std::string wrongNameUrl() const;
  // POST /telegraf behind basic authentication with telegrafUsername and
  // telegrafPassword; it writes into the database "telegraf".
  std::string telegrafAuthUrl() const;
  static constexpr const char* telegrafUsername = "plant";
  static constexpr const char* telegrafPassword = "s3cret pass";
  // A forward proxy for http:// URLs of 127.0.0.1, and its log: one line
  // "REQUEST-LINE STATUS" per request.
  std::string proxyUrl() const;
  std::string proxyLog() const;

  // PEM files made when the servers first start (keys unencrypted).
  std::string caFile() const;               // the private CA
  std::string clientCertFile() const;       // a client certificate the private CA signed
  std::string clientKeyFile() const;        // its key
  std::string otherCaFile() const;          // a second CA, which nginx does not trust
  std::string otherClientCertFile() const;  // a client certificate the second CA signed
  std::string otherClientKeyFile() const;   // its key
  std::string mismatchedKeyFile() const;    // a key that belongs to no certificate
  // Every private key file above, with the servers' own.
  std::vector<std::string> keyFiles() const;
  void createDatabase(const std::string& name) const;
  // The JSON answer of a query to the database itself (epoch=ns).
  std::string query(const std::string& database, const std::string& statement) const;

 private:
  void start(const std::string& basePort);

  std::string folder_;
  int basePort_ = 0;
};

}  // namespace e2e
