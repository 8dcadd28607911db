#include "delivery/spool_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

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

// Another user's file or directory is refused: whoever planted it would
// choose the lines posted with the request's credentials, or read them.
// Gives the mode.
mode_t refuseForeign(int fd, const std::string& what) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) fail("cannot open " + what);
  if (status.st_uid != ::geteuid())
    throw std::system_error(EPERM, std::generic_category(), what + " is owned by another user");
  return status.st_mode;
}

// A file of the spool is made 0600 whatever the umask, and set to 0600 when
// it was left wider (by an older version, or by hand).
void makePrivate(int fd, const std::string& what) {
  if ((refuseForeign(fd, what) & 07777) != 0600 && ::fchmod(fd, 0600) != 0) fail("cannot make " + what + " private");
}

// Makes `directory` and the folders missing above it, each 0700 whatever
// the umask (which may leave the owner less), and syncs each one's parent so
// that the name survives a power cut. Folders that exist are left as they
// are; a parent may be a symbolic link of the system's (/var/run, say).
void makeDirectory(const std::filesystem::path& directory, const std::string& shown) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path folder = directory; !folder.empty(); folder = folder.parent_path()) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0) break;
    if (errno != ENOENT) fail("cannot make " + shown);
    missing.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  for (const std::filesystem::path& folder : missing) {
    if (::mkdir(folder.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: theirs to set
      fail("cannot make " + shown);
    }
    // The umask may have masked bits off. By name: the spool directory
    // itself is then opened without following a link and checked on its
    // descriptor.
    if (::chmod(folder.c_str(), 0700) != 0) fail("cannot make " + shown + " private");
    // Best effort, as for a rename: a parent that cannot be read cannot be
    // synced, and the folder is made all the same.
    const std::filesystem::path parent = folder.parent_path();
    OwnedFd above(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (above) ::fsync(above.get());
  }
}

class PosixSpoolFiles final : public SpoolFiles {
 public:
  // Without a lock, the files are only read: a write fails (EROFS).
  PosixSpoolFiles(std::string shownAs, OwnedFd directoryFd, OwnedFd lockFd)
      : shownText(std::move(shownAs)), directory(std::move(directoryFd)), lock(std::move(lockFd)), readOnly(!lock) {}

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

  void close(const char* name) override { readers.erase(std::string(name)); }

  std::vector<std::string> list() override {
    std::vector<std::string> names;
    // A descriptor of its own: readdir takes it over.
    int fd = openAt(directory.get(), ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) fail("cannot open " + shownText);
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      ::close(fd);
      fail("cannot open " + shownText);
    }
    while (dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
  }

  void syncDirectory() override {
    if (::fsync(directory.get()) != 0) fail("cannot sync " + shownText);
  }

 private:
  int writer(const char* name) {
    auto found = writers.find(name);
    if (found != writers.end()) return found->second.get();
    if (readOnly) {
      errno = EROFS;
      fail("cannot write to " + shownText);
    }
    OwnedFd fd(openAt(directory.get(), name, O_WRONLY | O_APPEND | O_CREAT));
    if (!fd) fail("cannot open the log of " + shownText);
    makePrivate(fd.get(), "the log of " + shownText);
    return writers.emplace(name, std::move(fd)).first->second.get();
  }

  int reader(const char* name) {
    auto found = readers.find(name);
    if (found != readers.end()) return found->second.get();
    OwnedFd fd(openAt(directory.get(), name, O_RDONLY));
    if (!fd) fail("cannot open the log of " + shownText);
    if (readOnly) {
      refuseForeign(fd.get(), "the log of " + shownText);
    } else {
      makePrivate(fd.get(), "the log of " + shownText);
    }
    return readers.emplace(name, std::move(fd)).first->second.get();
  }

  void forget(const char* name) {
    writers.erase(name);
    readers.erase(name);
  }

  std::string shownText;
  OwnedFd directory;
  OwnedFd lock;  // held while the files live; closing it releases the lock
  bool readOnly;
  std::map<std::string, OwnedFd, std::less<>> writers;
  std::map<std::string, OwnedFd, std::less<>> readers;
};

}  // namespace

std::unique_ptr<SpoolFiles> openSpoolDirectory(const std::filesystem::path& directory) {
  const std::string shown = "spool directory \"" + directory.string() + "\"";
  makeDirectory(directory, shown);
  OwnedFd directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directoryFd) fail("cannot open " + shown + " (a symbolic link is not followed)");
  // The descriptor's, not the path's: the name may be swapped meanwhile.
  refuseForeign(directoryFd.get(), shown);
  // Private: the lines may be all a plant's process data.
  if (::fchmod(directoryFd.get(), 0700) != 0) fail("cannot make " + shown + " private");
  OwnedFd lockFd(openAt(directoryFd.get(), lockName, O_RDWR | O_CREAT));
  if (!lockFd) fail("cannot open the lock of " + shown);
  makePrivate(lockFd.get(), "the lock of " + shown);
  if (::flock(lockFd.get(), LOCK_EX | LOCK_NB) != 0)
    throw std::runtime_error(shown + " of InfluxDB write request is in use by another process");
  return std::make_unique<PosixSpoolFiles>(shown, std::move(directoryFd), std::move(lockFd));
}

std::unique_ptr<SpoolFiles> openSpoolDirectoryToRead(const std::filesystem::path& directory) {
  const std::string shown = "spool directory \"" + directory.string() + "\"";
  OwnedFd directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directoryFd) fail("cannot open " + shown + " (a symbolic link is not followed)");
  refuseForeign(directoryFd.get(), shown);
  return std::make_unique<PosixSpoolFiles>(shown, std::move(directoryFd), OwnedFd());
}

std::optional<std::string> spoolDirectoryProblem(const std::filesystem::path& directory) {
  struct stat status {};
  if (::lstat(directory.c_str(), &status) == 0) {
    if (S_ISLNK(status.st_mode)) return "is a symbolic link, which is not followed";
    if (!S_ISDIR(status.st_mode)) return "is not a directory";
    if (status.st_uid != ::geteuid()) return "is owned by another user";
    return std::nullopt;
  }
  if (errno != ENOENT && errno != ENOTDIR)
    return std::string("cannot be read: ") + std::generic_category().message(errno);
  // Missing: the nearest folder that exists must take the folders made in it.
  std::filesystem::path folder = directory;
  do {
    folder = folder.parent_path();
    if (folder.empty()) folder = ".";
    if (::stat(folder.c_str(), &status) == 0) break;
    if (errno != ENOENT && errno != ENOTDIR)
      return "cannot be made in \"" + folder.string() + "\": " + std::generic_category().message(errno);
  } while (folder != folder.parent_path() && folder != ".");
  if (!S_ISDIR(status.st_mode)) return "cannot be made: \"" + folder.string() + "\" is not a directory";
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "cannot be made: \"" + folder.string() + "\" is not writable";
  return std::nullopt;
}

}  // namespace brimlet::plugins::influxDbClient
