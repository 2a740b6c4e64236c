/*
 * Reads the printed facts about Microsoft Store, judges them and words the result for the user.
 * parse_store_facts yields a complete Facts or nothing, so the later functions need no checks for
 * missing members. store_healthy and store_status_message both rest on store_services_complete,
 * which settles whether the service list can be judged at all. The JSON functions write the facts
 * out again under the member names they were read from.
 */
#include "windows_store/store_facts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "windows_app/strict_json.hpp"

namespace tv::windows_store {
namespace {

using windows_app::bool_member;
using windows_app::string_member;

// A value that is not an object also ends here, since the getters then return nothing.
std::optional<Service> read_service(const nlohmann::json& value) {
  auto name = string_member(value, "name");
  auto present = bool_member(value, "present");
  auto start_mode = string_member(value, "start_mode");
  auto status = string_member(value, "status");
  if (!name || !present || !start_mode || !status) return std::nullopt;
  return Service{std::move(*name), *present, std::move(*start_mode), std::move(*status)};
}

}  // namespace

std::optional<Facts> parse_store_facts(std::string_view output) {
  // The known shape needs three levels: the object, its services array and each service object.
  // The fourth is room for an unknown member nested deeper.
  const auto document = windows_app::read_strict_json(output, 4);
  if (!document || !document->is_object()) return std::nullopt;
  auto edition = string_member(*document, "edition");
  auto build = string_member(*document, "build");
  auto blocked = bool_member(*document, "blocked_by_policy");
  auto registered = bool_member(*document, "registered");
  auto family = string_member(*document, "family");
  auto status = string_member(*document, "status");
  const auto services = document->find("services");
  // The end test must stand before is_array, because the iterator may not be dereferenced when the
  // member is missing.
  if (!edition || !build || !blocked || !registered || !family || !status || services == document->end() || !services->is_array())
    return std::nullopt;
  Facts facts{std::move(*edition), std::move(*build), *blocked, *registered, std::move(*family), std::move(*status), {}};
  for (const auto& element : *services) {
    auto service = read_service(element);
    // One unreadable service refuses everything; skipping it would make it look like a service the
    // system lacks.
    if (!service) return std::nullopt;
    facts.services.push_back(std::move(*service));
  }
  return facts;
}

// The equal size rules out extra entries, and the count of exactly one rules out gaps and repeats.
// A foreign name in place of an expected one keeps the size right but leaves that name with a
// count of 0.
bool store_services_complete(const std::vector<Service>& services) {
  if (services.size() != store_service_names.size()) return false;
  return std::all_of(store_service_names.begin(), store_service_names.end(), [&](std::string_view name) {
    return std::count_if(services.begin(), services.end(), [&](const Service& s) { return s.name == name; }) == 1;
  });
}

// A service's running status is not considered: one that is stopped still passes when it is
// present and starts as Manual or Auto.
bool store_healthy(const Facts& facts) {
  return facts.registered && facts.family == store_family && facts.status == "Ok" && !facts.blocked_by_policy &&
         store_services_complete(facts.services) &&
         std::all_of(facts.services.begin(), facts.services.end(), [](const Service& s) {
           return s.present && (s.start_mode == "Manual" || s.start_mode == "Auto");
         });
}

// The first matching case wins, so the order is the priority: what the user or an administrator
// must resolve comes before what installation can repair. A blocked Store with a disabled service,
// for example, is reported as blocked.
std::string store_status_message(const Facts& facts) {
  const auto any = [&](auto predicate) { return std::any_of(facts.services.begin(), facts.services.end(), predicate); };
  if (facts.blocked_by_policy) return "Microsoft Store 被系统管理策略禁用，请由设备管理员解除策略后重试";
  // An empty service list is caught by the completeness test; any_of alone would find nothing
  // absent in it.
  if (!store_services_complete(facts.services) || any([](const Service& s) { return !s.present; }))
    return "Windows 应用安装或许可服务缺失，无法自动补装 Microsoft Store；请修复 Windows 系统组件后重试";
  if (any([](const Service& s) { return s.start_mode == "Disabled"; }))
    return "应用商店依赖服务被禁用，开始安装后将尝试修复并重新检测";
  if (store_healthy(facts)) return "Microsoft Store 已注册，应用安装与许可服务可用";
  // Reached when the Store is registered but not healthy, for instance with a status other than
  // "Ok" or another family.
  if (facts.registered) return "Microsoft Store 注册状态异常，开始安装后会自动修复并重新检测";
  return "未检测到 Microsoft Store，开始安装后会使用内置微软安装程序自动补装";
}

nlohmann::json service_to_json(const Service& service) {
  return nlohmann::json{{"name", service.name}, {"present", service.present}, {"start_mode", service.start_mode}, {"status", service.status}};
}

nlohmann::json facts_to_json(const Facts& facts) {
  // Started as an array, so that no services give [] and not null, which parse_store_facts would
  // refuse.
  nlohmann::json services = nlohmann::json::array();
  for (const Service& service : facts.services) services.push_back(service_to_json(service));
  return nlohmann::json{{"edition", facts.edition},   {"build", facts.build},   {"blocked_by_policy", facts.blocked_by_policy},
                        {"registered", facts.registered}, {"family", facts.family}, {"status", facts.status},
                        {"services", std::move(services)}};
}

}  // namespace tv::windows_store
