// A file descriptor that closes itself: every descriptor the spool opens is
// owned by one of these, so no error path can leak one. Move-only.
#pragma once

#include <unistd.h>

#include <utility>

namespace brimlet::plugins::influxDbClient {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : descriptor(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.descriptor, -1));
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const { return descriptor; }
  explicit operator bool() const { return descriptor >= 0; }
  // Closes what it held (a close error has nothing left to tell: what
  // matters was synced before) and holds `fd` instead.
  void reset(int fd = -1) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = fd;
  }

 private:
  int descriptor = -1;
};

}  // namespace brimlet::plugins::influxDbClient
