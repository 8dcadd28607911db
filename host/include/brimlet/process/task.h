// A task: work that the host runs on one of its threads, in stages.
//
// A microservice hands its tasks out by name (Microservice::resolveTask). The
// host runs the stage operations of one task one at a time; the defaults do
// nothing and report that the stage is done.
#pragma once

#include <chrono>

#include "brimlet/api.h"
#include "brimlet/process/execution_context.h"

namespace brimlet::process {

class BRIMLET_API Task {
 public:
  enum class Status { done, pending, failed };

  // How often the task runs; a zero period leaves it to the model file.
  struct Timing {
    std::chrono::nanoseconds period{0};
  };

  enum Stage : unsigned {
    startupStage = 1,
    preOperationalStage = 2,
    operationalStage = 4,
    postOperationalStage = 8,
    shutdownStage = 16,
  };
  using Stages = unsigned;

  enum class Schedule { periodic, once };

  Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  virtual ~Task();

  virtual Timing timing() const;
  // The stages the task takes part in; by default only the operational one.
  virtual Stages stages() const;
  virtual Schedule schedule() const;

  virtual Status prepareStartup(const ExecutionContext& context);
  virtual Status startup(const ExecutionContext& context);
  virtual Status preparePreOperational(const ExecutionContext& context);
  virtual Status preOperational(const ExecutionContext& context);
  // One run of the task's work. An exception ends the run and reaches the host.
  virtual void operational(const ExecutionContext& context);
  virtual Status preparePostOperational(const ExecutionContext& context);
  virtual Status postOperational(const ExecutionContext& context);
  virtual Status prepareShutdown(const ExecutionContext& context);
  virtual Status shutdown(const ExecutionContext& context);
};

}  // namespace brimlet::process
