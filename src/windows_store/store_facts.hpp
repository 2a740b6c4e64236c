#pragma once
// The state of Microsoft Store as the inspection script reports it, the health
// rule, the sentence shown for each state and the record for the diagnostics.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::windows_store {

inline constexpr std::string_view store_family = "Microsoft.WindowsStore_8wekyb3d8bbwe";
// The services app installation and licensing depend on, in the inspected order.
inline constexpr std::array<std::string_view, 5> store_service_names{"AppXSvc", "ClipSVC", "InstallService", "wuauserv", "BITS"};

inline constexpr std::string_view text_inspection_failed = "无法检查 Microsoft Store 注册或系统服务，请导出诊断日志";
inline constexpr std::string_view text_facts_malformed = "Microsoft Store 检查结果格式无效";

struct Service {
  std::string name;
  bool present = false;
  std::string start_mode;
  std::string status;

  friend bool operator==(const Service&, const Service&) = default;
};

struct Facts {
  std::string edition;
  std::string build;
  bool blocked_by_policy = false;
  bool registered = false;
  std::string family;
  std::string status;
  std::vector<Service> services;

  friend bool operator==(const Facts&, const Facts&) = default;
};

// The script's whole standard output as one Facts document; none when any member
// is missing, of another type or repeated, or anything but white space follows.
[[nodiscard]] std::optional<Facts> parse_store_facts(std::string_view output);

[[nodiscard]] bool store_services_complete(const std::vector<Service>& services);
[[nodiscard]] bool store_healthy(const Facts& facts);
[[nodiscard]] std::string store_status_message(const Facts& facts);

// Key-sorted JSON values for the diagnostics document.
[[nodiscard]] nlohmann::json facts_to_json(const Facts& facts);
[[nodiscard]] nlohmann::json service_to_json(const Service& service);

// Runs the inspection script: the Facts, or one failure sentence. Up to 30 s.
[[nodiscard]] std::expected<Facts, std::string> store_inspection();

}  // namespace tv::windows_store
