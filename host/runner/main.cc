// brimlet-host: the stand-in host's command line.
//
//   brimlet-host run MODEL.json [--runs N] [--time START] [--duration SECONDS]
//   brimlet-host check MODEL.json
//   brimlet-host list [PLUGIN...]
//   brimlet-host help [COMMAND]
//   brimlet-host --version
//
// Exit status: 0 done; 1 an error while loading, resolving or preparing;
// 2 bad usage; 3 run stopped by itself (--runs, --duration) after failed runs
// (or posts that failed in the background after the last run).
//
// Plug-ins named by base name are looked for in the folders of
// BRIMLET_PLUGIN_PATH, then in the runner's own (plugin_folders.h).
//
// Errors, warnings and failed runs go to standard error, one report each;
// what was asked for (the check's verdict, summaries, the list) to standard
// output.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brimlet/process/notice.h"

#include "counted.h"
#include "error_report.h"
#include "model.h"
#include "plugin_folders.h"
#include "plugin_loader.h"
#include "print_sink.h"
#include "quote.h"
#include "scheduler.h"
#include "time_text.h"
#include "typed_value.h"
#include "version_text.h"

namespace {

namespace fs = std::filesystem;
using namespace brimlet;

constexpr int exitLoadError = 1;
constexpr int exitUsage = 2;
constexpr int exitRunsFailed = 3;
constexpr int exitConnectFailed = 4;  // check --connect: an endpoint was not reached

// A command-line value is echoed up to this many bytes: enough to recognise
// it, not a page of digits.
constexpr std::size_t echoLimit = 40;

// Every usage error is one line on standard error.
void usageError(const std::string& text) { std::cerr << "brimlet-host: " << text << "\n"; }

void badValue(std::string_view option, std::string_view expected, std::string_view found) {
  usageError(std::string(option) + ": expected " + std::string(expected) + ", found " +
             utils::string::quote(found, echoLimit));
}

// The runner's own plug-ins: installed beside it, or in the build tree.
fs::path pluginFolder() { return process::ownPluginFolder(BRIMLET_INSTALLED_PLUGIN_DIR, BRIMLET_PLUGIN_DIR); }

// Folders the user names for plug-ins, searched before the runner's own.
std::vector<fs::path> pluginSearchPath() {
  const char* list = std::getenv("BRIMLET_PLUGIN_PATH");
  return process::pluginSearchPath(list != nullptr ? list : "");
}

// A check and a dry run (`dryRun`) change nothing on disk and take no lock,
// so that they may run beside the runner of the same model.
std::unique_ptr<process::Model> loadAndPrepare(const std::string& path, bool dryRun,
                                               std::optional<std::string> serviceUrl = std::nullopt) {
  process::ModelOptions options;
  options.pluginSearchPath = pluginSearchPath();
  options.pluginFolder = pluginFolder();
  options.serviceUrl = std::move(serviceUrl);
  options.dryRun = dryRun;
  auto model = process::Model::load(path, options);
  model->prepare();
  return model;
}

int list(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::vector<fs::path> folders = pluginSearchPath();
    folders.push_back(pluginFolder());
    auto loaded = plugin::loadPlugin(plugin::pluginPath(name, folders, {}).string());
    std::cout << "plug-in " << loaded->path() << "\n";
    for (const auto& registered : loaded->providers()) {
      std::cout << "  provider " << registered.provider->name() << " " << registered.provider->uuid().toString()
                << "\n";
      for (const auto* microserviceClass : registered.classes)
        std::cout << "    class " << microserviceClass->name() << " " << microserviceClass->uuid().toString() << "\n";
    }
  }
  return 0;
}

// A microservice that offers the task "send" but is given no tasks is
// loaded and prepared like any other and then never does anything: most
// likely its "tasks" member was forgotten.
void warnAboutIdleServices(const process::Model& model) {
  for (const auto& service : model.services()) {
    if (!service->tasks.empty() || !service->microservice->resolveTask("send")) continue;
    std::string place = service->location ? service->location.toString() + ": " : std::string();
    std::cerr << "warning: " << place << "microservice " << utils::string::quote(service->name)
              << " has no tasks: it will never run\n";
  }
}

int check(const std::string& path, bool connect) {
  auto model = loadAndPrepare(path, true);
  warnAboutIdleServices(*model);
  std::size_t tasks = 0;
  for (const auto& service : model->services()) tasks += service->tasks.size();
  std::cout << path << ": " << process::counted(model->services().size(), "microservice") << ", "
            << process::counted(tasks, "task") << ": ok\n";
  if (!connect) return 0;
  // Each microservice that writes somewhere proves it can, storing nothing.
  bool failed = false;
  for (const auto& service : model->services()) {
    process::ConnectionCheck checked = service->microservice->checkConnection();
    if (!checked.applies) continue;
    if (checked.failure.empty()) {
      std::cout << service->name << ": ok\n";
    } else {
      failed = true;
      std::cout << service->name << ": " << checked.failure << "\n";
    }
  }
  std::cout << std::flush;
  return failed ? exitConnectFailed : 0;
}

// "2023-11-14T22:13:20.1234567Z", or whole nanoseconds since 1970.
std::optional<data::TimePoint> parseStart(const std::string& text) {
  if (auto time = model::parseRfc3339(text)) return time;
  std::int64_t nanoseconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), nanoseconds);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return data::TimePoint(data::Ticks(nanoseconds / 100));
}

// A whole number of runs, at least one.
std::optional<std::uint64_t> parseRuns(std::string_view text) {
  std::uint64_t runs = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), runs);
  if (error != std::errc() || end != text.data() + text.size() || runs == 0) return std::nullopt;
  return runs;
}

// Seconds as a decimal number, from a microsecond (the shortest period a
// task may have) to what a count of nanoseconds holds, rounded down.
constexpr double shortestDuration = 1e-6;
constexpr double longestDuration = 9e9;

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  double seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(seconds >= shortestDuration && seconds <= longestDuration)) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

// The options of "run" as written; they are checked before anything loads.
struct RunSettings {
  std::optional<std::string> runs;
  std::optional<std::string> start;
  std::optional<std::string> duration;
};

// The schedule the settings ask for; none after reporting a usage error.
std::optional<process::ScheduleOptions> scheduleOptions(const RunSettings& settings) {
  process::ScheduleOptions options;
  if (settings.runs) {
    options.runs = parseRuns(*settings.runs);
    if (!options.runs) {
      badValue("--runs", "a whole number from 1 to 18446744073709551615", *settings.runs);
      return std::nullopt;
    }
  }
  if (settings.start) {
    options.virtualStart = parseStart(*settings.start);
    if (!options.virtualStart) {
      badValue("--time", "an RFC 3339 UTC time or a count of nanoseconds", *settings.start);
      return std::nullopt;
    }
  }
  if (settings.duration) {
    options.duration = parseDuration(*settings.duration);
    if (!options.duration) {
      badValue("--duration", "a number of seconds from 0.000001 to 9000000000", *settings.duration);
      return std::nullopt;
    }
  }
  return options;
}

int run(const std::string& path, const process::ScheduleOptions& options, bool print) {
  // Signals are taken by this thread only, so that the task threads run on.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::mutex output;
  // A dry run: every client posts to a sink in this process, which prints
  // each post; nothing reaches the configured endpoints.
  std::unique_ptr<process::PrintSink> sink;
  if (print) {
    sink = std::make_unique<process::PrintSink>([&output](const std::string& post) {
      std::lock_guard lock(output);
      std::cout << post << std::flush;
    });
  }
  auto model = loadAndPrepare(path, print, sink ? std::optional<std::string>(sink->url()) : std::nullopt);
  // What runs and where it writes, said once before the first run.
  std::string start = "running " + path;
  std::string separator = ": ";
  for (const auto& service : model->services()) {
    std::string what = service->microservice->describe();
    if (what.empty()) continue;
    start += separator + service->name + " " + what;
    separator = ", ";
  }
  std::cerr << start << "; Ctrl-C stops\n" << std::flush;
  // Notices of the plug-ins (data found on disk, a pause a server asked for)
  // go where failures go, whole lines among them.
  process::setNoticeSink([&output](std::string_view text) {
    std::lock_guard lock(output);
    std::cerr << std::string(text) + "\n" << std::flush;
  });
  process::Scheduler scheduler(*model, options, [&output](const std::string& line) {
    std::lock_guard lock(output);
    std::cerr << line << std::endl;
  });
  scheduler.start();

  bool interrupted = false;
  auto lastSummary = std::chrono::steady_clock::now();
  while (!scheduler.finished()) {
    timespec wait{0, 200'000'000};
    if (sigtimedwait(&signals, nullptr, &wait) > 0) {
      interrupted = true;
      scheduler.stop();
      break;
    }
    if (std::chrono::steady_clock::now() - lastSummary >= std::chrono::minutes(1)) {
      lastSummary = std::chrono::steady_clock::now();
      std::lock_guard lock(output);
      std::cout << scheduler.summary() << std::endl;
    }
  }
  scheduler.join();
  // What the microservices could report only as they stop (posts made in
  // the background after the last run) is a failure like a run's.
  std::uint64_t failed = 0;
  for (const std::string& failure : model->cleanup()) {
    auto now = std::chrono::time_point_cast<data::Ticks>(std::chrono::system_clock::now());
    std::lock_guard lock(output);
    std::cerr << data::formatTimeText(now) << " " << failure << " at stop" << std::endl;
    ++failed;
  }
  process::setNoticeSink({});
  for (const auto& statistics : scheduler.statistics()) failed += statistics->failed;
  {
    std::lock_guard lock(output);
    std::cout << scheduler.summary() << std::endl;
  }
  return !interrupted && failed > 0 ? exitRunsFailed : 0;
}

// `help` shows what --help shows: the program's help, or one command's.
int help(const CLI::App& app, const std::string& topic) {
  if (topic.empty()) {
    std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    return 0;
  }
  auto found = app.get_subcommands([&topic](const CLI::App* command) { return command->get_name() == topic; });
  if (found.empty()) {
    badValue("help", "a command: run, check, list or help", topic);
    return exitUsage;
  }
  std::cout << found.front()->help(app.get_name());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"brimlet-host: a small automation host that runs plug-ins"};
  app.require_subcommand(1);
  app.set_version_flag(
      "--version", [] { return process::versionText(); },
      "print the runner's version and those of libcurl, zlib and libdeflate");

  std::string modelPath;
  RunSettings settings;
  auto* runCommand = app.add_subcommand("run", "load a model file and run its tasks");
  runCommand->add_option("model", modelPath, "the model file")->required();
  runCommand->add_option("--runs", settings.runs, "stop after this many runs of each task");
  runCommand->add_option("--time", settings.start,
                         "run back to back on a virtual clock from this time (RFC 3339 UTC or nanoseconds)");
  runCommand->add_option("--duration", settings.duration, "stop after this many seconds");
  bool print = false;
  runCommand->add_flag("--print", print,
                       "a dry run: post to a sink in this process and print each post instead of sending it");

  auto* checkCommand = app.add_subcommand("check", "load, resolve and prepare a model file without running it");
  checkCommand->add_option("model", modelPath, "the model file")->required();
  bool connect = false;
  checkCommand->add_flag("--connect", connect,
                         "also post an empty batch from each write request: proves URL, TLS, credentials and "
                         "target without storing a point");

  std::vector<std::string> plugins{"InfluxDbClient"};
  auto* listCommand = app.add_subcommand("list", "load plug-ins and list what they register");
  listCommand->add_option("plugins", plugins, "plug-in names or library paths");

  std::string topic;
  auto* helpCommand = app.add_subcommand("help", "show this help, or a command's");
  helpCommand->add_option("command", topic, "the command to explain");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version are no errors; they print and end at once.
    if (error.get_exit_code() == 0) return app.exit(error);
    usageError(utils::string::capped(error.what()) + " (see --help)");
    return exitUsage;
  }

  if (*helpCommand) return help(app, topic);

  std::optional<process::ScheduleOptions> schedule;
  if (*runCommand) {
    schedule = scheduleOptions(settings);
    if (!schedule) return exitUsage;
  }

  try {
    if (*listCommand) return list(plugins);
    if (*checkCommand) return check(modelPath, connect);
    if (*runCommand) return run(modelPath, *schedule, print);
  } catch (...) {
    std::cerr << process::reportError(std::current_exception());
    return exitLoadError;
  }
  return 0;
}
