#include "scheduler.h"

#include "brimlet/process/execution_context.h"
#include "counted.h"
#include "error_report.h"
#include "run_clock.h"
#include "time_text.h"

#include <regex>

namespace brimlet::process {

namespace {

// What a failure is for folding: its message without the tail that says how
// much is kept (`; 10 lines kept (2 kB kept in all)`, and `(and 2 more posts
// failed)` after it), which grows with every run of an outage while the
// failure stays the same.
std::string foldedFailure(const std::string& failure) {
  static const std::regex keptTail(
      R"(; [0-9]+ lines? kept \([0-9]+ kB kept in all\)( \(and [0-9]+ more posts? failed\))?$)");
  return std::regex_replace(failure, keptTail, "");
}

}  // namespace

Scheduler::Scheduler(Model& model, ScheduleOptions options, Report report)
    : model_(model), options_(options), report_(std::move(report)) {}

Scheduler::~Scheduler() {
  stop();
  join();
}

void Scheduler::start() {
  for (auto& service : model_.services()) {
    for (auto& task : service->tasks) {
      auto& statistics = *statistics_.emplace_back(std::make_unique<TaskStatistics>());
      statistics.service = service->name;
      statistics.task = task.name;
      ++running_;
      threads_.emplace_back([this, &service, &task, &statistics] { runTask(*service, task, statistics); });
    }
  }
}

void Scheduler::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void Scheduler::join() {
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

void Scheduler::runTask(Model::Service& service, Model::ConfiguredTask& task, TaskStatistics& statistics) {
  using namespace std::chrono;
  const auto period = duration_cast<data::Ticks>(task.period);
  const bool virtualClock = options_.virtualStart.has_value();
  auto realNow = [] { return time_point_cast<data::Ticks>(system_clock::now()); };
  // On the real clock the first run is due at the next whole second.
  const data::TimePoint start =
      virtualClock ? *options_.virtualStart : time_point_cast<data::Ticks>(ceil<seconds>(realNow()));
  std::optional<data::TimePoint> end;
  if (options_.duration) end = start + duration_cast<data::Ticks>(*options_.duration);

  auto report = [&](data::TimePoint time, const std::string& what) {
    report_(data::formatTimeText(time) + " " + service.name + " " + task.name + ": " + what);
  };
  std::uint64_t k = 0;
  std::uint64_t failedInARow = 0;
  std::string previousFailure;  // of the task's latest failed run
  while (!stopping_) {
    if (options_.runs && statistics.runs >= *options_.runs) break;
    data::TimePoint due = start + period * static_cast<std::int64_t>(k);
    if (!virtualClock) {
      // Runs missed while an earlier run overran are skipped, not caught up.
      data::TimePoint now = realNow();
      if (due + period <= now) {
        auto missed = static_cast<std::uint64_t>((now - due) / period);
        k += missed;
        due = start + period * static_cast<std::int64_t>(k);
        statistics.skipped += missed;
        report(due, "skipped " + counted(missed, "period") + " after a run that overran");
      }
    }
    if (end && due >= *end) break;
    if (!virtualClock) {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, time_point<system_clock, data::Ticks>(due.time_since_epoch()),
                       [this] { return stopping_.load(); });
      if (stopping_) break;
    }
    try {
      model::RunClock::Scope scope(due);
      task.task->operational(ExecutionContext(due));
      if (failedInARow > 0) report(due, "running again after " + counted(failedInARow, "failed run"));
      failedInARow = 0;
      previousFailure.clear();  // a failure after a good run is news again
    } catch (...) {
      ++statistics.failed;
      ++failedInARow;
      std::string failure = describeError(std::current_exception());
      std::string folded = foldedFailure(failure);
      if (folded == previousFailure) {
        ++statistics.repeated;
      } else {
        report(due, failure);
        previousFailure = std::move(folded);
      }
    }
    ++statistics.runs;
    ++k;
  }
  --running_;
}

std::string Scheduler::summary() const {
  std::string text;
  for (const auto& statistics : statistics_) {
    if (!text.empty()) text += "; ";
    text += statistics->service + " " + statistics->task + ": " + counted(statistics->runs.load(), "run") + ", " +
            std::to_string(statistics->failed.load()) + " failed, " + std::to_string(statistics->skipped.load()) +
            " skipped";
    if (std::uint64_t repeated = statistics->repeated.exchange(0))
      text += ", the same failure " + counted(repeated, "more time") + " since the last summary";
  }
  if (text.empty()) return "summary: no tasks";
  // When it was taken, on the clock of the wall (a virtual clock's runs have
  // their own times).
  auto now = std::chrono::time_point_cast<data::Ticks>(std::chrono::system_clock::now());
  return "summary: " + text + " (at " + data::formatTimeText(now) + ")";
}

}  // namespace brimlet::process
