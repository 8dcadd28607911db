/*
 * Checks an InfluxDB client's TLS files and extra headers while its settings load, and reports any
 * problem at its place in the model file. loadPemFile resolves a path against the model file's
 * folder, reads the whole file and parses it in memory with OpenSSL. It proves the file holds
 * certificates, one certificate, or an unencrypted private key, then returns the absolute,
 * normalized path. checkKeyMatchesCertificate reads both stored paths again and asks OpenSSL
 * whether the key belongs to the certificate. loadHeaders turns a JSON object into name and value
 * pairs in document order.
 */
#include "client/connection_options.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "brimlet/utils/json/decoder/value.h"
#include "client/ascii_case.h"
#include "configuration/config_reading.h"
#include "transport/release_with.h"

namespace brimlet::plugins::influxDbClient {

namespace {

// The stack owns its entries: they go with it.
void freeInfoStack(STACK_OF(X509_INFO) * infos) { sk_X509_INFO_pop_free(infos, X509_INFO_free); }

using Bio = std::unique_ptr<BIO, ReleaseWith<BIO_free>>;
using Certificate = std::unique_ptr<X509, ReleaseWith<X509_free>>;
using PrivateKey = std::unique_ptr<EVP_PKEY, ReleaseWith<EVP_PKEY_free>>;

// An encrypted key would need a passphrase, which a model file never holds.
int refusePassphrase(char*, int, int, void*) { return -1; }

// BIO_new_mem_buf makes a read-only BIO over the string's bytes without copying them, so `text`
// must outlive the Bio. A null Bio makes every caller report that nothing was found.
Bio memoryOf(const std::string& text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

Certificate certificateIn(const std::string& text) {
  Bio bio = memoryOf(text);
  // Only the first certificate block is parsed; the result is null when none parses.
  return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, refusePassphrase, nullptr) : nullptr);
}

PrivateKey privateKeyIn(const std::string& text) {
  Bio bio = memoryOf(text);
  return PrivateKey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr) : nullptr);
}

// Unlike certificateIn, this reads every PEM block, as a CA bundle needs. It is true once any
// block is a certificate: a key followed by a certificate gives entry 0 without x509 and entry 1
// with it.
bool holdsCertificates(const std::string& text) {
  Bio bio = memoryOf(text);
  if (!bio) return false;
  std::unique_ptr<STACK_OF(X509_INFO), ReleaseWith<freeInfoStack>> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, refusePassphrase, nullptr));
  if (!infos) return false;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i)
    if (sk_X509_INFO_value(infos.get(), i)->x509 != nullptr) return true;
  return false;
}

// When the open fails, `error` holds strerror(errno) and the result is empty. A read that fails
// partway sets "read error" but still returns what was read. Callers test `error`, not emptiness,
// so an empty readable file passes here and fails later as holding no PEM content.
std::string readFile(const std::filesystem::path& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = std::strerror(errno);
    return {};
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) error = "read error";
  return std::move(content).str();
}

// The plug-in sets these itself; a second one would clash.
bool isOwnHeader(std::string_view name) {
  // Matching ignores ASCII case, so "Content-Type" and "HOST" are refused too.
  static constexpr std::string_view own[] = {
      "authorization", "content-type", "content-encoding", "content-length", "host", "transfer-encoding", "expect"};
  return std::any_of(std::begin(own), std::end(own),
                     [&](std::string_view word) { return equalsIgnoringAsciiCase(name, word); });
}

bool isToken(std::string_view name) {
  // An empty name is refused; otherwise every byte must be a letter, a digit or one of the HTTP
  // token symbols.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

}  // namespace

std::string loadPemFile(const utils::json::decoder::Value& value, const char* key, PemContent content) {
  std::string written = copyString(value);
  std::string setting = std::string(key) + " for InfluxDB client";
  // failAt never returns, so the code below always has a non-empty path.
  if (written.empty()) failAt(value.location(), "empty " + setting);
  std::filesystem::path path(written);
  const auto& location = value.location();
  // "certs/ca.pem" in /etc/model/m.json becomes /etc/model/certs/ca.pem. Without a location,
  // absolute() resolves the path against the current directory.
  if (path.is_relative() && location) path = std::filesystem::path(location.fileName()).parent_path() / path;
  path = std::filesystem::absolute(path).lexically_normal();
  std::string error;
  std::string text = readFile(path, error);
  if (!error.empty()) failAt(location, setting + " cannot be read: " + error);
  // The privateKey case uses a callback that refuses a passphrase, so an encrypted key never
  // parses here.
  bool holds = content == PemContent::certificates  ? holdsCertificates(text)
               : content == PemContent::certificate ? certificateIn(text) != nullptr
                                                    : privateKeyIn(text) != nullptr;
  if (!holds) {
    const char* wanted = content == PemContent::privateKey ? "unencrypted PEM private key" : "PEM certificate";
    failAt(location, setting + " holds no " + wanted);
  }
  // Returning the absolute path means later reads, such as checkKeyMatchesCertificate, do not
  // depend on the working directory.
  return path.string();
}

void checkKeyMatchesCertificate(const std::string& certFile, const std::string& keyFile,
                                const utils::json::decoder::Location& keyLocation) {
  std::string error;
  // `error` is never inspected, so a file that no longer reads or parses ends in the same mismatch
  // error.
  Certificate certificate = certificateIn(readFile(certFile, error));
  PrivateKey key = privateKeyIn(readFile(keyFile, error));
  if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1)
    failAt(keyLocation, "keyFile for InfluxDB client does not belong to its certFile");
}

std::vector<std::pair<std::string, std::string>> loadHeaders(const utils::json::decoder::Object& object) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (auto it = object.begin(); it != object.end(); object.step(it)) {
    auto [name, value] = *it;
    std::string header(name);
    if (!isToken(header))
      failAt(name.location(), "header name \"" + header + "\" for InfluxDB client is not an HTTP token");
    if (isOwnHeader(header))
      failAt(name.location(), "header \"" + header + "\" for InfluxDB client is set by the plug-in itself");
    // Comparing with every earlier name ignores case, so "X-Id" and "x-id" count as the same
    // header.
    for (const auto& [earlier, unused] : headers)
      if (equalsIgnoringAsciiCase(earlier, header))
        failAt(name.location(), "header \"" + header + "\" for InfluxDB client is given twice");
    std::string text = copyString(value);
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      failAt(value.location(), "header \"" + header + "\" for InfluxDB client holds CR, LF or NUL");
    headers.emplace_back(std::move(header), std::move(text));
  }
  return headers;
}

}  // namespace brimlet::plugins::influxDbClient
