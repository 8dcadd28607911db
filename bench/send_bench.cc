// One run of "send" with records of the worked example's shape, split into
// its parts: encoding the lines, compressing the batch, and the whole run
// with its post to a loopback server that answers 204.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <atomic>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "brimlet/process/execution_context.h"
#include "recording_server.h"
#include "standard_model.h"
#include "static_plugin.h"
#include "transport/fast_gzip.h"
#include "transport/gzip.h"
#include "write_request_probe.h"

// Every heap allocation of the process is counted, the host's included.
namespace {
std::atomic<std::uint64_t> allocations{0};
}

// The replacement pairs malloc with free; the compiler cannot tell.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

using namespace brimlet;
using namespace brimlet::plugins::influxDbClient;

// The loopback sink: takes each post on a kept-alive connection, drops the
// body and answers 204.
class Sink : public testing_support::RawBodyListener {
 public:
  Sink() : RawBodyListener(Bodies::dropped) {}
};

struct Prepared {
  Prepared(int records, const std::string& url, bool wide, const std::string& requestMembers = "",
           const std::string& clientMembers = "")
      : model(bench_support::standardModel(records, url, wide, requestMembers, clientMembers)),
        request(model.request("db/fast")) {
    model.model->prepare();
  }
  // Appends a line per record to the pending batch, as a run does.
  std::string_view writeAll() {
    const LineEnd end("1700000000123456700");
    for (const Record& record : WriteRequestProbe::records(request)) request.writeRecord(record, end);
    return WriteRequestProbe::payload(request);
  }
  testing_support::StaticModel model;
  WriteRequest& request;
};

const process::ExecutionContext run(data::TimePoint(data::Ticks(17000000001234567)));

void encode(benchmark::State& state, bool wide) {
  Prepared prepared(static_cast<int>(state.range(0)), "http://127.0.0.1:9", wide);
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    WriteRequestProbe::clear(prepared.request);
    std::uint64_t before = allocations.load(std::memory_order_relaxed);
    prepared.writeAll();
    allocated += allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(WriteRequestProbe::payload(prepared.request).data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["allocs_per_line"] =
      static_cast<double>(allocated) / static_cast<double>(state.iterations() * state.range(0));
}

void compress(benchmark::State& state, bool wide) {
  Prepared prepared(static_cast<int>(state.range(0)), "http://127.0.0.1:9", wide);
  const std::string_view payload = prepared.writeAll();
  for (auto _ : state) benchmark::DoNotOptimize(gzipCompress(payload.data(), payload.size(), -1));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["bytes_per_line"] = static_cast<double>(payload.size()) / static_cast<double>(state.range(0));
  state.counters["body_bytes"] = static_cast<double>(gzipCompress(payload.data(), payload.size(), -1).size());
}

// libdeflate at the level given on the batch BM_CompressStandard compresses:
// "fast" takes the quickest level whose member is no larger than zlib's.
void BM_CompressStandardFast(benchmark::State& state) {
  Prepared prepared(5000, "http://127.0.0.1:9", false);
  const std::string_view payload = prepared.writeAll();
  FastGzip gzip(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(gzip.compress(payload.data(), payload.size()));
  state.SetItemsProcessed(state.iterations() * 5000);
  state.counters["body_bytes"] = static_cast<double>(gzip.compress(payload.data(), payload.size()).size());
}

// The floor: copying the finished lines of one batch.
void copyFinished(benchmark::State& state, bool wide) {
  Prepared prepared(static_cast<int>(state.range(0)), "http://127.0.0.1:9", wide);
  const std::string_view payload = prepared.writeAll();
  std::string copy;
  copy.reserve(payload.size());
  for (auto _ : state) {
    copy.assign(payload);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The host's side of encoding alone: every value of every record read as a
// line reads it (tag values as text, fields as values), nothing written.
void BM_ReadValuesStandard(benchmark::State& state) {
  Prepared prepared(static_cast<int>(state.range(0)), "http://127.0.0.1:9", false);
  for (auto _ : state) {
    for (const Record& record : WriteRequestProbe::records(prepared.request)) {
      for (const RecordEntry& tag : record.tags)
        if (const auto* handle = std::get_if<data::ReadHandle>(&tag.value))
          benchmark::DoNotOptimize(handle->readText());
      for (const RecordEntry& field : record.fields)
        if (const auto* handle = std::get_if<data::ReadHandle>(&field.value))
          benchmark::DoNotOptimize(handle->readValue());
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Encoding and compressing one batch, as a run does, without the post.
void BM_EncodeAndCompressStandard(benchmark::State& state) {
  Prepared prepared(static_cast<int>(state.range(0)), "http://127.0.0.1:9", false);
  for (auto _ : state) {
    WriteRequestProbe::clear(prepared.request);
    const std::string_view payload = prepared.writeAll();
    benchmark::DoNotOptimize(gzipCompress(payload.data(), payload.size(), -1));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EncodeStandard(benchmark::State& state) { encode(state, false); }
void BM_EncodeWide(benchmark::State& state) { encode(state, true); }
void BM_CompressStandard(benchmark::State& state) { compress(state, false); }
void BM_CompressWide(benchmark::State& state) { compress(state, true); }
void BM_CopyFinishedStandard(benchmark::State& state) { copyFinished(state, false); }
void BM_CopyFinishedWide(benchmark::State& state) { copyFinished(state, true); }

void BM_SendStandard(benchmark::State& state) {
  Sink sink;
  Prepared prepared(static_cast<int>(state.range(0)), sink.url(), false);
  for (auto _ : state) prepared.request.send(run);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A whole run with "compression": "fast".
void BM_SendStandardFast(benchmark::State& state) {
  Sink sink;
  Prepared prepared(static_cast<int>(state.range(0)), sink.url(), false, "", R"(, "compression": "fast")");
  for (auto _ : state) prepared.request.send(run);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A whole run of a request that keeps the lines of failed posts, when every
// post succeeds: nothing is kept, so it should cost what a plain run costs.
void BM_SendStandardRetaining(benchmark::State& state) {
  Sink sink;
  Prepared prepared(static_cast<int>(state.range(0)), sink.url(), false,
                    R"("retain": {"bytes": 100000000, "seconds": 3600},)");
  for (auto _ : state) prepared.request.send(run);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A whole run that hands its batch to the request's sender
// ("postInBackground"), which posts it on its own thread. The CPU time is the
// task thread's own (encoding and compressing): what a run costs the host.
// The sender keeps up with the sink; at the end it is stopped and joined.
void BM_SendStandardInBackground(benchmark::State& state) {
  Sink sink;
  Prepared prepared(static_cast<int>(state.range(0)), sink.url(), false,
                    R"("retain": {"bytes": 100000000, "seconds": 3600}, "postInBackground": true,)");
  for (auto _ : state) prepared.request.send(run);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same two ways, counting the CPU of every thread of the process (the
// sink's included, as in both): what handing the post over costs in all.
void BM_SendStandardRetainingAllThreads(benchmark::State& state) { BM_SendStandardRetaining(state); }
void BM_SendStandardInBackgroundAllThreads(benchmark::State& state) { BM_SendStandardInBackground(state); }

// A fresh spool directory of the benchmark's own.
std::string spoolDirectory(const char* name) {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("brimlet-bench-spool-" + std::to_string(getpid())) / name;
  std::filesystem::remove_all(path);
  return path.string();
}

// A whole run that keeps its batch in a spool on disk until the sink has
// answered: one record written, one fdatasync (arg 1; arg 0: "sync": false)
// and the log cut back, on top of a plain run. Zlib, or "fast" with
// the second arg 1.
void BM_SendStandardSpooled(benchmark::State& state) {
  Sink sink;
  const bool sync = state.range(1) != 0;
  const bool fast = state.range(2) != 0;
  const std::string directory = spoolDirectory("send");
  {
    Prepared prepared(static_cast<int>(state.range(0)), sink.url(), false,
                      R"("retain": {"bytes": 100000000, "seconds": 3600, "directory": ")" + directory +
                          R"(", "sync": )" + (sync ? "true" : "false") + "},",
                      fast ? R"(, "compression": "fast")" : "");
    for (auto _ : state) prepared.request.send(run);
    state.SetItemsProcessed(state.iterations() * state.range(0));
  }
  std::filesystem::remove_all(std::filesystem::path(directory).parent_path());
}

// A run whose post fails (a refused connection) with `arg` bytes of text
// kept from earlier failures: the kept batches are not compressed again, so
// it should cost what a failed run with nothing kept costs, but for copying
// the kept members of one post (at most 8 MiB of text) into its body.
void BM_FailedSendWithKept(benchmark::State& state) {
  const auto kept = static_cast<std::size_t>(state.range(0));
  Prepared prepared(
      5000, "http://127.0.0.1:" + std::to_string(testing_support::refusedPort()), false,
      R"("retain": {"bytes": )" + std::to_string(std::max<std::size_t>(kept, 1)) + R"(, "seconds": 315576000},)");
  // Filled up to the bound before timing; the bound then drops the oldest
  // batch as each new one is kept.
  std::int64_t tick = 17000000000000000;
  auto failedRun = [&] {
    tick += 1000000;  // 0.1 s apart
    try {
      prepared.request.send(process::ExecutionContext(data::TimePoint(data::Ticks(tick))));
    } catch (const std::exception&) {
    }
  };
  while (kept > 1 && WriteRequestProbe::retained(prepared.request).bytes() + 700000 < kept) failedRun();
  for (auto _ : state) failedRun();
  state.counters["kept_bytes"] = static_cast<double>(WriteRequestProbe::retained(prepared.request).bytes());
  state.counters["kept_memory"] = static_cast<double>(WriteRequestProbe::retained(prepared.request).memberBytes());
}

// The post alone: the compressed batch of 5000 standard lines to the sink.
void BM_PostStandard(benchmark::State& state) {
  Sink sink;
  Prepared prepared(static_cast<int>(state.range(0)), sink.url(), false);
  const std::string_view payload = prepared.writeAll();
  const std::string body = gzipCompress(payload.data(), payload.size(), -1);
  for (auto _ : state) WriteRequestProbe::post(prepared.request, body);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

BENCHMARK(BM_EncodeStandard)->Arg(10)->Arg(1000)->Arg(5000)->Arg(100000);
BENCHMARK(BM_ReadValuesStandard)->Arg(10)->Arg(1000)->Arg(5000)->Arg(100000);
BENCHMARK(BM_CompressStandard)->Arg(5000);
BENCHMARK(BM_CompressStandardFast)->DenseRange(1, 6);
BENCHMARK(BM_EncodeAndCompressStandard)->Arg(5000);
BENCHMARK(BM_SendStandard)->Arg(1)->Arg(5000);
BENCHMARK(BM_SendStandardFast)->Arg(5000);
BENCHMARK(BM_SendStandardRetaining)->Arg(5000);
BENCHMARK(BM_SendStandardInBackground)->Arg(5000);
BENCHMARK(BM_SendStandardRetainingAllThreads)->Arg(5000)->MeasureProcessCPUTime();
BENCHMARK(BM_SendStandardInBackgroundAllThreads)->Arg(5000)->MeasureProcessCPUTime();
BENCHMARK(BM_SendStandardSpooled)->Args({5000, 1, 0})->Args({5000, 0, 0})->Args({5000, 1, 1});
BENCHMARK(BM_FailedSendWithKept)->Arg(0)->Arg(50000000);
BENCHMARK(BM_PostStandard)->Arg(5000);
BENCHMARK(BM_EncodeWide)->Arg(5000);
BENCHMARK(BM_CompressWide)->Arg(5000);
BENCHMARK(BM_CopyFinishedStandard)->Arg(5000);
BENCHMARK(BM_CopyFinishedWide)->Arg(5000);

}  // namespace
