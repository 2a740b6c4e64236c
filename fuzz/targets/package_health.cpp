// The package health answer: a report with its fixed keys, or one of two texts.
#include <nlohmann/json.hpp>

#include "support.hpp"
#include "windows_app/package_health.hpp"

using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto report = tv::windows_app::package_health_report(tv::fuzz::text(data, size));
  if (!report) {
    check(report.error() == "应用包健康诊断格式无效" || report.error() == "应用包健康诊断项超出限制", "a known refusal");
    return 0;
  }
  check(report->size() == 6 && (*report)["packages"].is_array() && (*report)["packages"].size() <= 32, "the report's shape");
  return 0;
}
