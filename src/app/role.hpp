#pragma once
// The executable serves two roles, chosen by its first argument.
#include <string_view>

namespace tv::app {

enum class Role { application, installation_worker };

// `installation_worker` exactly when the first argument after the program path is,
// byte for byte, "--installation-worker"; anything else, or nothing, is the
// application.
[[nodiscard]] Role choose_role(const std::wstring_view* arguments_after_program, std::size_t count);

// The role word logged as the outcome of the stage `process_start`.
[[nodiscard]] std::string_view role_word(Role role);

}  // namespace tv::app
