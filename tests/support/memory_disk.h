// A spool directory in memory that a test can stop at any write, sync,
// truncate, rename or removal, fill up, or cut the power to (keeping only
// what was synced). Stands in for the disk behind SpoolFiles; one thread.
//
// A crash is thrown as MemoryDisk::Crash, which is no std::exception, so that
// nothing the spool or delivery catches can swallow it: it ends the "process"
// where it happens, as a kill would.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "delivery/spool_files.h"

namespace testing_support {

class MemoryDisk {
 public:
  struct Crash {};

  // The files of one spool directory on this disk, as a process opens it.
  std::unique_ptr<brimlet::plugins::influxDbClient::SpoolFiles> open();

  // Steps (writes, syncs, truncations, renames, removals) so far.
  std::uint64_t steps() const { return stepCount; }
  // Crashes the process at the start of step `step` (1 is the first).
  void crashAt(std::uint64_t step) { crashStep = step; }
  // No file grows beyond `bytes` in all while set: writes fail as on a full
  // disk (ENOSPC), part-way where they cross it.
  void fill(std::optional<std::uint64_t> bytes) { room = bytes; }
  bool full() const { return room.has_value(); }

  // After a crash of the process: what it wrote stays (the page cache).
  // After a power cut: each file holds what was synced, and names made or
  // removed since the directory was last synced are as they were then.
  void restart(bool powerCut) {
    crashStep.reset();
    crashed = false;
    if (!powerCut) return;
    std::map<std::string, File> kept;
    for (auto& [name, file] : durableNames) {
      auto found = files.find(name);
      File survivor = found != files.end() && found->second.inode == file.inode ? found->second : file;
      survivor.data.resize(std::min(survivor.data.size(), survivor.synced));
      kept[name] = survivor;
    }
    files = kept;
    durableNames = files;
  }

  std::uint64_t bytes() const {
    std::uint64_t total = 0;
    for (const auto& [name, file] : files) total += file.data.size();
    return total;
  }

 private:
  friend class MemorySpoolFiles;
  struct File {
    std::string data;
    std::size_t synced = 0;  // bytes known to be on the disk
    std::uint64_t inode = 0;
  };

  void step() {
    if (crashed) throw Crash{};
    ++stepCount;
    if (crashStep && stepCount >= *crashStep) {
      crashed = true;
      throw Crash{};
    }
  }

  std::map<std::string, File> files;
  std::map<std::string, File> durableNames;  // the names (and files) as of the last directory sync
  std::uint64_t stepCount = 0;
  std::uint64_t inodes = 0;
  std::optional<std::uint64_t> crashStep;
  std::optional<std::uint64_t> room;
  bool crashed = false;
};

class MemorySpoolFiles final : public brimlet::plugins::influxDbClient::SpoolFiles {
 public:
  explicit MemorySpoolFiles(MemoryDisk& on) : disk(on) {}

  const std::string& shown() const override { return shownText; }

  std::optional<std::uint64_t> size(const char* name) override {
    if (disk.crashed) throw MemoryDisk::Crash{};
    auto found = disk.files.find(name);
    if (found == disk.files.end()) return std::nullopt;
    return found->second.data.size();
  }

  std::size_t read(const char* name, std::uint64_t offset, char* into, std::size_t count) override {
    if (disk.crashed) throw MemoryDisk::Crash{};
    auto found = disk.files.find(name);
    if (found == disk.files.end()) fail(ENOENT, "cannot open the log of ");
    const std::string& data = found->second.data;
    if (offset >= data.size()) return 0;
    const std::size_t got = std::min<std::size_t>(count, data.size() - offset);
    data.copy(into, got, offset);
    return got;
  }

  void append(const char* name, std::string_view bytes) override {
    disk.step();
    MemoryDisk::File& file = fileOf(name);
    if (disk.room) {
      const std::uint64_t used = disk.bytes();
      const std::uint64_t left = *disk.room > used ? *disk.room - used : 0;
      if (left < bytes.size()) {
        file.data.append(bytes.substr(0, left));
        fail(ENOSPC, "cannot write to ");
      }
    }
    file.data.append(bytes);
  }

  void sync(const char* name) override {
    disk.step();
    MemoryDisk::File& file = fileOf(name);
    file.synced = file.data.size();
    auto durable = disk.durableNames.find(name);
    if (durable != disk.durableNames.end() && durable->second.inode == file.inode) durable->second = file;
  }

  void truncate(const char* name, std::uint64_t bytes) override {
    disk.step();
    MemoryDisk::File& file = fileOf(name);
    file.data.resize(std::min<std::size_t>(file.data.size(), bytes));
    file.synced = std::min(file.synced, file.data.size());
  }

  void replace(const char* from, const char* to) override {
    disk.step();
    auto found = disk.files.find(from);
    if (found == disk.files.end()) fail(ENOENT, "cannot write to ");
    disk.files[to] = found->second;
    disk.files.erase(found);
    disk.durableNames = disk.files;
  }

  void remove(const char* name) override {
    disk.step();
    disk.files.erase(name);
  }

  void close(const char*) override {}

  std::vector<std::string> list() override {
    if (disk.crashed) throw MemoryDisk::Crash{};
    std::vector<std::string> names;
    for (const auto& [name, file] : disk.files) names.push_back(name);
    return names;
  }

  void syncDirectory() override {
    disk.step();
    disk.durableNames = disk.files;
  }

 private:
  MemoryDisk::File& fileOf(const char* name) {
    auto found = disk.files.find(name);
    if (found != disk.files.end()) return found->second;
    MemoryDisk::File& file = disk.files[name];
    file.inode = ++disk.inodes;
    return file;
  }

  [[noreturn]] void fail(int code, const char* what) {
    throw std::system_error(code, std::generic_category(), what + shownText);
  }

  MemoryDisk& disk;
  std::string shownText = "spool directory \"memory\"";
};

inline std::unique_ptr<brimlet::plugins::influxDbClient::SpoolFiles> MemoryDisk::open() {
  if (crashed) throw Crash{};
  return std::make_unique<MemorySpoolFiles>(*this);
}

}  // namespace testing_support
