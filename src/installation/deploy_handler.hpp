#pragma once
// The handler of `Deploy`: accepts only an official package on a local disk or the
// staged Microsoft Store installer under its digest name, locks every item of the
// path against change and checks the file once more before anything is installed.
#include <expected>
#include <string>

#include "installation/pipe_records.hpp"

namespace tv::installation {

inline constexpr std::string_view deploy_not_elevated_text = "官方应用含系统服务，需要先完成管理员授权（0x80073D28）";

[[nodiscard]] std::expected<void, std::string> installation_package_lock(const DeploymentRequest& request);

}  // namespace tv::installation
