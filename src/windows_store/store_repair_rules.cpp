/*
 * Reads the repair script's standard output: progress lines become pairs of log stage and outcome,
 * and the last line is compared with a success marker.
 */
#include <array>

#include "windows_store/store_repair.hpp"

namespace tv::windows_store {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> service_stages{{
    {"BITS", "store_service_transfer"},
    {"wuauserv", "store_service_update"},
    {"InstallService", "store_service_install"},
    {"ClipSVC", "store_service_license"},
    {"AppXSvc", "store_service_appx"},
}};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::pair<std::string_view, std::string>> service_progress(std::string_view output) {
  std::vector<std::pair<std::string_view, std::string>> records;
  std::size_t start = 0;
  // The <= lets start equal the size after a final newline; that last line is empty, matches
  // nothing and ends the loop.
  while (start <= output.size()) {
    const std::size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Console lines on Windows end in "\r\n", so the '\r' left after the split has to go before
    // the outcome is compared.
    line = trim(line);
    // Exactly three parts split at ':'.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second != std::string_view::npos && line.find(':', second + 1) == std::string_view::npos &&
        line.substr(0, first) == "SERVICE") {
      // For "SERVICE:BITS:started" the colons are at 7 and 12, so the name is the 4 characters
      // from 8 and the outcome starts at 13.
      const std::string_view name = line.substr(first + 1, second - first - 1);
      const std::string_view outcome = line.substr(second + 1);
      if (outcome == "started" || outcome == "completed")
        for (const auto& [service, stage] : service_stages)
          if (service == name) records.emplace_back(stage, std::string(outcome));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return records;
}

bool ends_with_marker_line(std::string_view output, std::string_view marker) {
  // Trimming first drops trailing blank lines, so the text after the last newline is the last line
  // with content.
  const std::string_view text = trim(output);
  const std::size_t newline = text.rfind('\n');
  const std::string_view last = newline == std::string_view::npos ? text : trim(text.substr(newline + 1));
  return last == marker;
}

}  // namespace tv::windows_store
