// Runs the configured tasks of a prepared model, each on its own thread, on
// its period: on the real clock (sleeping until each run is due; runs missed
// while a run overran are skipped) or on a virtual clock (runs back to back at
// START + k * period). The time of each run is its scheduled time.
//
// A run that throws does not stop its task: the failure is reported as one
// line and counted. Periods skipped after a run that overran are reported and
// counted too, and so is a task's first good run after failed ones. A failure
// whose message repeats the task's previous failure word for word (but for a
// tail that says how much is kept) is counted but not reported again; the
// next summary says how often it repeated.
// stop() may be called from any thread; it lets running runs finish.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brimlet/data/time_point.h"
#include "model.h"

namespace brimlet::process {

struct ScheduleOptions {
  std::optional<std::uint64_t> runs;                 // per task
  std::optional<data::TimePoint> virtualStart;       // runs on a virtual clock from here
  std::optional<std::chrono::nanoseconds> duration;  // of real or virtual time
};

struct TaskStatistics {
  std::string service;
  std::string task;
  std::atomic<std::uint64_t> runs{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> skipped{0};  // periods missed while a run overran
  // Failed runs not reported because their message was the task's previous
  // failure word for word; the next summary says how many, and resets it.
  std::atomic<std::uint64_t> repeated{0};
};

class Scheduler {
 public:
  using Report = std::function<void(const std::string& line)>;

  Scheduler(Model& model, ScheduleOptions options, Report report);
  ~Scheduler();

  void start();
  void stop();
  // Whether every task has stopped by itself (runs or duration reached).
  bool finished() const { return running_.load() == 0; }
  void join();

  const std::vector<std::unique_ptr<TaskStatistics>>& statistics() const { return statistics_; }
  // The counts of every task; the repeated failures since the last summary.
  std::string summary() const;

 private:
  void runTask(Model::Service& service, Model::ConfiguredTask& task, TaskStatistics& statistics);

  Model& model_;
  ScheduleOptions options_;
  Report report_;
  std::vector<std::unique_ptr<TaskStatistics>> statistics_;
  std::vector<std::thread> threads_;
  std::atomic<int> running_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace brimlet::process
