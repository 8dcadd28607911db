/*
 * Builds the line-protocol line that reports a write request's delivery counts. statisticsHead
 * escapes the measurement and tags once, and appendStatisticsLine appends that head, the counts as
 * integer fields and the given timestamp to an output buffer.
 */
#include "delivery/delivery_statistics.h"

#include "line_protocol/computer_name.h"
#include "line_protocol/escape.h"

namespace brimlet::plugins::influxDbClient {

std::string statisticsHead(std::string_view measurement, std::string_view client, std::string_view writeRequest) {
  return escapeMeasurement(measurement) + ",client=" + escapeTagValue(client) + ",host=" + computerName +
         ",write_request=" + escapeTagValue(writeRequest) + " ";
}

void appendStatisticsLine(std::string& out, std::string_view head, const DeliveryCounts& counts,
                          std::uint64_t retainedLines, std::uint64_t retainedBytes, std::string_view timestamp,
                          bool withSpool) {
  // Each field is written as key=<decimal>i, the integer form. Only the first omits its leading
  // comma, so lines_written must be written first.
  auto field = [&out](const char* key, auto value, bool first = false) {
    if (!first) out += ',';
    out += key;
    out += '=';
    out += std::to_string(value);
    out += 'i';
  };
  out += head;
  field("lines_written", counts.linesWritten, true);
  field("lines_posted", counts.linesPosted);
  field("lines_dropped", counts.linesDropped);
  field("lines_retained", retainedLines);
  field("bytes_retained", retainedBytes);
  field("posts", counts.posts);
  field("posts_failed", counts.postsFailed);
  field("last_status", counts.lastStatus);
  if (withSpool) {
    field("lines_recovered", counts.linesRecovered);
    field("spool_errors", counts.spoolErrors);
  }
  // The line feed ends each line, so several lines can follow one another in one buffer.
  out += ' ';
  out += timestamp;
  out += '\n';
}

}  // namespace brimlet::plugins::influxDbClient
