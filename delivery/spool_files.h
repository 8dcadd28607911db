// The files of one spool directory, as the spool uses them: the one seam
// between the spool and the disk. The real layer calls the system; a test's
// stand-in can stop the spool at any write, sync, rename or truncate, fill
// the disk, or cut the power (keep only what was synced).
//
// Names are plain file names inside the directory. Every operation that
// fails throws std::system_error with the spool's wording; nothing is
// retried here. Owned by one spool; one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimlet::plugins::influxDbClient {

class SpoolFiles {
 public:
  virtual ~SpoolFiles() = default;

  // The directory as messages show it ("spool directory \"...\"").
  virtual const std::string& shown() const = 0;
  // The size of `name`; nothing when it does not exist.
  virtual std::optional<std::uint64_t> size(const char* name) = 0;
  // Up to `count` bytes of `name` from `offset` into `into`; fewer only at
  // its end.
  virtual std::size_t read(const char* name, std::uint64_t offset, char* into, std::size_t count) = 0;
  // Appends `bytes` to `name`, made (mode 0600) when missing. A write that
  // fails part-way may leave part of `bytes` behind.
  virtual void append(const char* name, std::string_view bytes) = 0;
  // Makes what was appended to `name` durable (fdatasync).
  virtual void sync(const char* name) = 0;
  // Cuts `name` to `bytes`.
  virtual void truncate(const char* name, std::uint64_t bytes) = 0;
  // Gives `from` the name `to`, in place of any file `to`, and makes the
  // change of names durable.
  virtual void replace(const char* from, const char* to) = 0;
  // Removes `name`, if it exists.
  virtual void remove(const char* name) = 0;
  // Lets go of what is held open for reading `name`.
  virtual void close(const char* name) = 0;
  // The names of the files in the directory.
  virtual std::vector<std::string> list() = 0;
  // Makes the files made or removed since the last call durable (fsync of
  // the directory).
  virtual void syncDirectory() = 0;
};

// Opens `directory` (made, with the folders missing above it, mode 0700
// whatever the umask; never through a symbolic link), refuses it when another
// user owns it, sets it to 0700 and its files to 0600, and takes its lock,
// which the kernel releases when the process dies. Throws std::runtime_error
// when another process holds the lock, and std::system_error when the
// directory cannot be made or opened or is another user's (EPERM).
std::unique_ptr<SpoolFiles> openSpoolDirectory(const std::filesystem::path& directory);

// Opens `directory` to read only: nothing is made, set or locked, so a
// process that uses the directory meanwhile is not disturbed (and may be
// mid-write: a torn last record is to be expected). Every write throws
// std::system_error (EROFS). Throws std::system_error as above when the
// directory is missing, a symbolic link or another user's.
std::unique_ptr<SpoolFiles> openSpoolDirectoryToRead(const std::filesystem::path& directory);

// Why `directory` could not be used as a spool, found without changing
// anything on disk: "is a symbolic link, which is not followed", "is not a
// directory", "is owned by another user", or, when it is missing, "cannot be
// made: \"FOLDER\" is not writable" (or "is not a directory") of the nearest
// folder above it that exists. Nothing when it could be used.
std::optional<std::string> spoolDirectoryProblem(const std::filesystem::path& directory);

}  // namespace brimlet::plugins::influxDbClient
