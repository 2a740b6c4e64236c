/*
 * Passes the token's elevation and the owner SID through unchanged and ignores the created
 * folder's path.
 */
#include "diagnostics/system_process_settings.hpp"

namespace tv::diagnostics {

bool children_elevated_as_read(bool token_elevated) { return token_elevated; }

std::string child_temporary_owner_as_read(std::string owner_sid) { return owner_sid; }

void child_temporary_created(const std::filesystem::path&) {}

}  // namespace tv::diagnostics
