// One run of "send" with records of the worked example's shape, split into
// its parts: encoding the lines, compressing the batch, and the whole run
// with its post to a loopback server that answers 204.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <thread>

#include "brimlet/process/execution_context.h"
#include "standard_model.h"
#include "static_plugin.h"
#include "transport/gzip.h"

namespace {

using namespace brimlet;
using namespace brimlet::plugins::influxDbClient;

// A server that takes every post and answers 204, storing nothing.
class Sink {
 public:
  Sink() {
    server_.Post(".*", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Sink() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_;
  std::thread thread_;
};

struct Prepared {
  Prepared(int records, const std::string& url, bool wide)
      : model(bench_support::standardModel(records, url, wide)), request(model.request("db/fast")) {
    model.model->prepare();
  }
  testing_support::StaticModel model;
  WriteRequest& request;
};

const process::ExecutionContext run(data::TimePoint(data::Ticks(17000000001234567)));

void encode(benchmark::State& state, bool wide) {
  Prepared prepared(static_cast<int>(state.range(0)), "http://127.0.0.1:9", wide);
  for (auto _ : state) {
    WriteRequestProbe::clear(prepared.request);
    for (const Record& record : prepared.request.recordList())
      prepared.request.writeRecord(record, "1700000000123456700");
    benchmark::DoNotOptimize(WriteRequestProbe::payload(prepared.request).data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void compress(benchmark::State& state, bool wide) {
  Prepared prepared(static_cast<int>(state.range(0)), "http://127.0.0.1:9", wide);
  for (const Record& record : prepared.request.recordList())
    prepared.request.writeRecord(record, "1700000000123456700");
  const std::string& payload = WriteRequestProbe::payload(prepared.request);
  for (auto _ : state) benchmark::DoNotOptimize(gzipCompress(payload.data(), payload.size(), -1));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["bytes_per_line"] = static_cast<double>(payload.size()) / static_cast<double>(state.range(0));
}

void BM_EncodeStandard(benchmark::State& state) { encode(state, false); }
void BM_EncodeWide(benchmark::State& state) { encode(state, true); }
void BM_CompressStandard(benchmark::State& state) { compress(state, false); }
void BM_CompressWide(benchmark::State& state) { compress(state, true); }

void BM_SendStandard(benchmark::State& state) {
  Sink sink;
  Prepared prepared(static_cast<int>(state.range(0)), sink.url(), false);
  for (auto _ : state) prepared.request.send(run);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_EncodeStandard)->Arg(5000);
BENCHMARK(BM_CompressStandard)->Arg(5000);
BENCHMARK(BM_SendStandard)->Arg(5000);
BENCHMARK(BM_EncodeWide)->Arg(5000);
BENCHMARK(BM_CompressWide)->Arg(5000);

}  // namespace
