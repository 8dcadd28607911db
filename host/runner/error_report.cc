#include "error_report.h"

#include <stdexcept>

#include "brimlet/utils/json/decoder/exception.h"

namespace brimlet::process {

std::string describeError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const utils::json::decoder::Exception& located) {
    return located.what();
  } catch (const std::exception& plain) {
    return plain.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string reportError(const std::exception_ptr& error) {
  std::string report = describeError(error) + "\n";
  try {
    std::rethrow_exception(error);
  } catch (const utils::json::decoder::Exception& located) {
    const auto& location = located.location();
    if (!location) return report;
    std::string_view line = location.lineText();
    report += "    " + std::string(line) + "\n    ";
    // Line the caret up character by character, keeping tabs as tabs.
    unsigned column = 1;
    for (std::size_t i = 0; i < line.size() && column < location.column(); ++i) {
      auto byte = static_cast<unsigned char>(line[i]);
      if ((byte & 0xC0) == 0x80) continue;
      report += byte == '\t' ? '\t' : ' ';
      ++column;
    }
    report += "^\n";
  } catch (...) {
  }
  return report;
}

}  // namespace brimlet::process
