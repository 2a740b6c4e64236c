/*
 * Picks the role from the first argument alone; a later "--installation-worker" still gives the
 * application, as does an empty list.
 */
#include "app/role.hpp"

namespace tv::app {

Role choose_role(const std::wstring_view* arguments_after_program, std::size_t count) {
  if (count > 0 && arguments_after_program[0] == L"--installation-worker") return Role::installation_worker;
  return Role::application;
}

std::string_view role_word(Role role) {
  return role == Role::installation_worker ? "installation_worker" : "application";
}

}  // namespace tv::app
