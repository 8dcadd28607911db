// A WriteRequest: a sub-microservice of a Client that writes configured
// attribute values to the client's endpoint on every run of its task "send".
//
// Created only by Client::createSubservice through the host's factory; it
// reads its client's endpoint settings by reference, and the client outlives
// it. The host runs its
// operations (loadConfig, prepare, runs of "send", destruction) one at a time;
// the request has no lock of its own. Records point into the record groups,
// so the request is neither copied nor moved.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimlet/config/resolver.h"
#include "brimlet/plugin/shared_factory.h"
#include "brimlet/process/microservice.h"
#include "brimlet/process/microservice_class.h"
#include "brimlet/process/task.h"
#include "delivery/delivery.h"
#include "delivery/endpoint.h"
#include "line_protocol/pending_text.h"
#include "line_protocol/record.h"
#include "line_protocol/timestamp.h"
#include "write_request/record_group.h"
#include "write_request/status_file.h"

namespace brimlet::plugins::influxDbClient {

class WriteRequest : public process::Microservice, public plugin::EnableSharedFromThis<WriteRequest> {
 public:
  class Class : public process::MicroserviceClass {
   public:
    ~Class() override;
    std::string_view name() const override;
    utils::core::Uuid uuid() const override;

    // The one class object, compared by address.
    static Class instance;
  };

  // The task "send": every operational run is one WriteRequest::send.
  class SentTask : public process::Task {
   public:
    explicit SentTask(WriteRequest& owner) : request(owner) {}
    ~SentTask() override;
    void operational(const process::ExecutionContext& context) override;

   private:
    WriteRequest& request;
  };

  explicit WriteRequest(const Endpoint& target);
  WriteRequest(const WriteRequest&) = delete;
  WriteRequest& operator=(const WriteRequest&) = delete;
  ~WriteRequest() override;

  // "send" gives the task, sharing ownership of the whole request; any other
  // name gives nothing.
  std::shared_ptr<process::Task> resolveTask(std::string_view name) override;
  // Reads "recordGroups" and "batchSize"; other keys go to `fallback`. Throws
  // the first configuration error, located.
  void loadConfig(const process::LoadContext& context, const utils::json::decoder::Object& object,
                  config::Resolver& resolver, const FallbackConfigHandler& fallback) override;
  // Rebuilds the records from the record groups.
  void prepare() override;
  // With "postInBackground": stops the sender (its post in flight finishes,
  // no other starts) and throws the failures of its posts that no run has
  // reported. Without it, nothing.
  void preCleanup() override;
  // "posts to URL" once prepared (a password in the URL masked).
  std::string describe() const override;
  // Posts an empty batch: what a write would be answered, with nothing stored.
  process::ConnectionCheck checkConnection() override;

  // One run of the task: stamps every record with the time of the run,
  // appends its line, and posts the batch when a batch limit is reached.
  // Throws std::runtime_error when a post fails; the batch is then kept or
  // gone, as "retain" says.
  void send(const process::ExecutionContext& context);

  // Appends the line of `record`, ending in `end` (the run's timestamp), to
  // the pending text. Returns false, having appended nothing, when every
  // field of the record was left out (values with no line-protocol form); a
  // read that throws also leaves the pending text as it was.
  bool writeRecord(const Record& record, const LineEnd& end);

 private:
  friend class WriteRequestProbe;  // tests and benchmarks look inside (tests/support)

  void loadRecordGroup(RecordGroup& group, const utils::json::decoder::Object& object, config::Resolver& resolver);
  void loadMeasurements(RecordGroup& group, const utils::json::decoder::Object& object, config::Resolver& resolver);
  void loadTags(RecordGroup& group, const utils::json::decoder::Object& object);
  void loadFields(RecordGroup& group, const utils::json::decoder::Object& object);
  void loadBatchSize(const utils::json::decoder::Object& object);
  void loadRetention(const utils::json::decoder::Object& object, const process::LoadContext& context);
  void loadStatistics(const utils::json::decoder::Value& value, const process::LoadContext& context);
  void loadUnreadable(const utils::json::decoder::Value& value);
  void loadStatusFile(const utils::json::decoder::Value& value, const process::LoadContext& context);
  // "postInBackground" and "liveFirst", once every key is read.
  void checkBackground();

  // Hands the pending batch to delivery; throws the run's failure.
  void flush();

  void buildRecords(const RecordGroup& group);
  RecordEntry resolveItem(const model::GenericElement& element, const ItemSpec& spec);

  SentTask task;
  const Endpoint& endpoint;  // owned by the client
  std::list<RecordGroup> recordGroups;
  std::vector<Record> records;
  std::uint64_t requests = 5000;
  bool omitUnreadable = false;  // "unreadable": "omit"
  // "statusFile": none in a check or a dry run, which never write it.
  std::unique_ptr<StatusFile> statusFile;
  std::unique_ptr<SpoolClaim> statusClaim;  // no two requests write one file
  std::uint64_t loops = 1;
  std::uint64_t pendingRecords = 0;
  std::uint64_t pendingLoops = 0;
  PendingText payload;
  std::int64_t pendingSince = 0;  // run time of the first pending line

  // What the model asks of delivery, until the first prepare hands it over.
  DeliveryOptions deliveryOptions;
  bool deliveryConfigured = false;
  // Where "postInBackground" and "liveFirst" stand in the model, if given.
  std::optional<utils::json::decoder::Location> postInBackgroundAt;
  std::optional<utils::json::decoder::Location> liveFirstAt;
  Delivery delivery;

  // The latest run: its time in nanoseconds and its timestamp text, kept
  // here so that they stay valid after the run has returned.
  std::int64_t runTime = 0;
  TimestampText runTimestamp{data::TimePoint(data::Ticks(0))};
};

}  // namespace brimlet::plugins::influxDbClient
