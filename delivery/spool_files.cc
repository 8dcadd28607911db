#include "delivery/spool_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "delivery/owned_fd.h"

namespace brimlet::plugins::influxDbClient {

namespace {

constexpr const char* lockName = "lock";

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

int openAt(int directoryFd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(directoryFd, name, flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class PosixSpoolFiles final : public SpoolFiles {
 public:
  PosixSpoolFiles(std::string shownAs, OwnedFd directoryFd, OwnedFd lockFd)
      : shownText(std::move(shownAs)), directory(std::move(directoryFd)), lock(std::move(lockFd)) {}

  const std::string& shown() const override { return shownText; }

  std::optional<std::uint64_t> size(const char* name) override {
    struct stat status {};
    if (::fstatat(directory.get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::nullopt;
      fail("cannot open the log of " + shownText);
    }
    return static_cast<std::uint64_t>(status.st_size);
  }

  std::size_t read(const char* name, std::uint64_t offset, char* into, std::size_t count) override {
    int fd = reader(name);
    std::size_t got = 0;
    while (got < count) {
      ssize_t now = ::pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
      if (now < 0) {
        if (errno == EINTR) continue;
        fail("cannot read the log of " + shownText);
      }
      if (now == 0) break;
      got += static_cast<std::size_t>(now);
    }
    return got;
  }

  void append(const char* name, std::string_view bytes) override {
    int fd = writer(name);
    while (!bytes.empty()) {
      ssize_t written = ::write(fd, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        fail("cannot write to " + shownText);
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void sync(const char* name) override {
    if (::fdatasync(writer(name)) != 0) fail("cannot sync " + shownText);
  }

  void truncate(const char* name, std::uint64_t bytes) override {
    if (::ftruncate(writer(name), static_cast<off_t>(bytes)) != 0) fail("cannot cut the log of " + shownText);
  }

  void replace(const char* from, const char* to) override {
    forget(from);
    forget(to);
    if (::renameat(directory.get(), from, directory.get(), to) != 0) fail("cannot write to " + shownText);
    ::fsync(directory.get());  // the rename itself
  }

  void remove(const char* name) override {
    forget(name);
    if (::unlinkat(directory.get(), name, 0) != 0 && errno != ENOENT) fail("cannot write to " + shownText);
  }

 private:
  int writer(const char* name) {
    auto found = writers.find(name);
    if (found != writers.end()) return found->second.get();
    int fd = openAt(directory.get(), name, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) fail("cannot open the log of " + shownText);
    return writers.emplace(name, OwnedFd(fd)).first->second.get();
  }

  int reader(const char* name) {
    auto found = readers.find(name);
    if (found != readers.end()) return found->second.get();
    int fd = openAt(directory.get(), name, O_RDONLY);
    if (fd < 0) fail("cannot open the log of " + shownText);
    return readers.emplace(name, OwnedFd(fd)).first->second.get();
  }

  void forget(const char* name) {
    writers.erase(name);
    readers.erase(name);
  }

  std::string shownText;
  OwnedFd directory;
  OwnedFd lock;  // held while the files live; closing it releases the lock
  std::map<std::string, OwnedFd, std::less<>> writers;
  std::map<std::string, OwnedFd, std::less<>> readers;
};

}  // namespace

std::unique_ptr<SpoolFiles> openSpoolDirectory(const std::filesystem::path& directory) {
  const std::string shown = "spool directory \"" + directory.string() + "\"";
  std::error_code error;
  if (directory.has_parent_path()) std::filesystem::create_directories(directory.parent_path(), error);
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make " + shown);
  OwnedFd directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directoryFd) fail("cannot open " + shown + " (a symbolic link is not followed)");
  // Private: the lines may be all a plant's process data.
  if (::fchmod(directoryFd.get(), 0700) != 0 && errno != EPERM) fail("cannot make " + shown + " private");
  OwnedFd lockFd(openAt(directoryFd.get(), lockName, O_RDWR | O_CREAT));
  if (!lockFd) fail("cannot open the lock of " + shown);
  if (::flock(lockFd.get(), LOCK_EX | LOCK_NB) != 0)
    throw std::runtime_error(shown + " of InfluxDB write request is in use by another process");
  return std::make_unique<PosixSpoolFiles>(shown, std::move(directoryFd), std::move(lockFd));
}

}  // namespace brimlet::plugins::influxDbClient
