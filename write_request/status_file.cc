/*
 * Renders a write request's delivery counters as metrics in the Prometheus text format and writes
 * them to a file that a collector reads. The constructor builds one label set from the request
 * name, `text` turns a `DeliveryStatus` into HELP, TYPE and value lines for each metric, and
 * `update` writes that text to a temporary file and renames it over the target. Updates are
 * throttled to one a second unless final, and a failing write is reported once, as is the first
 * success after it.
 */
#include "write_request/status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "brimlet/process/notice.h"
#include "delivery/owned_fd.h"

namespace brimlet::plugins::influxDbClient {

namespace {

// A label value of the text format: backslash, double quote and line feed
// escaped.
std::string labelValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Example: `a"b\c` becomes `a\"b\\c`, so the value cannot close its quotes early.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string seconds(std::int64_t nanoseconds) {
  char text[32];
  // Three decimals of seconds: 1500000000 ns gives "1.500".
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(nanoseconds) / 1e9);
  return text;
}

}  // namespace

StatusFile::StatusFile(std::filesystem::path file, std::string_view requestName)
    : path(std::move(file)), shownName(requestName) {
  // Split at the last slash: "plant/line1" gives client "plant" and write_request "line1"; with no
  // slash, client is empty and the whole name is the request.
  const std::size_t slash = requestName.rfind('/');
  const std::string_view client = slash == std::string_view::npos ? std::string_view() : requestName.substr(0, slash);
  const std::string_view request = slash == std::string_view::npos ? requestName : requestName.substr(slash + 1);
  labels = "{client=\"" + labelValue(client) + "\",write_request=\"" + labelValue(request) + "\"}";
}

std::string StatusFile::text(const DeliveryStatus& status, std::int64_t now) const {
  std::string out;
  // Each metric adds three lines sharing the `influxdb_writer_` prefix and the labels built at
  // construction.
  auto metric = [&](const char* name, const char* type, const char* help, const std::string& value) {
    out += std::string("# HELP influxdb_writer_") + name + " " + help + "\n";
    out += std::string("# TYPE influxdb_writer_") + name + " " + type + "\n";
    out += std::string("influxdb_writer_") + name + labels + " " + value + "\n";
  };
  const DeliveryCounts& counts = status.counts;
  metric("lines_written_total", "counter", "Lines appended to batches since the request was prepared.",
         std::to_string(counts.linesWritten));
  metric("lines_posted_total", "counter", "Lines of posts answered 2xx.", std::to_string(counts.linesPosted));
  metric("lines_dropped_total", "counter", "Lines discarded for good.", std::to_string(counts.linesDropped));
  metric("lines_recovered_total", "counter", "Lines read back from the spool at start.",
         std::to_string(counts.linesRecovered));
  metric("kept_lines", "gauge", "Lines kept or waiting for a post.", std::to_string(status.keptLines));
  metric("kept_bytes", "gauge", "Line text kept or waiting for a post.", std::to_string(status.keptBytes));
  metric("spool_bytes", "gauge", "Bytes of the spool's files on disk.", std::to_string(status.spoolBytes));
  metric("oldest_kept_age_seconds", "gauge", "Age of the oldest kept line (0 when none is kept).",
         status.oldestKept == 0 || now < status.oldestKept ? "0" : seconds(now - status.oldestKept));
  metric("last_success_timestamp_seconds", "gauge", "When a post was last answered 2xx (0: never).",
         status.lastSuccess == 0 ? "0" : seconds(status.lastSuccess));
  metric("last_status", "gauge", "The status of the last answered post (0 before one and after a transport failure).",
         std::to_string(counts.lastStatus));
  return out;
}

void StatusFile::update(const DeliveryStatus& status, std::int64_t now, bool final) {
  const auto started = std::chrono::steady_clock::now();
  // `lastWritten` is set before the write is tried, so a failed attempt also holds off the next
  // one for a second; a final update is never skipped.
  if (!final && lastWritten && started - *lastWritten < std::chrono::seconds(1)) return;
  lastWritten = started;
  try {
    const std::string content = text(status, now);
    // The collector reads only names ending in .prom: the temporary one is
    // passed over until it is renamed whole over the file.
    const std::filesystem::path temporary = path.string() + ".tmp";
    auto cannotWrite = [&] {
      throw std::system_error(errno, std::generic_category(), "cannot write " + temporary.string());
    };
    {
      // The descriptor closes at the end of this block, before the rename.
      const OwnedFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
      if (!file || ::fchmod(file.get(), 0644) != 0) cannotWrite();  // 0644 whatever the umask
      for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(file.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as a failure, so the loop cannot spin without progress.
        if (n <= 0) cannotWrite();
        done += static_cast<std::size_t>(n);
      }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot rename it to " + path.string());
    if (failing) process::notice(shownName + ": status file \"" + path.string() + "\" is written again");
    failing = false;
  } catch (const std::exception& error) {
    // `failing` turns repeated errors into a single notice until a write succeeds again.
    if (!failing) process::notice(shownName + ": status file: " + error.what());
    failing = true;
  }
}

}  // namespace brimlet::plugins::influxDbClient
