/*
 * Supplies this process's identity to the installer by forwarding to
 * diagnostics::process_identity.
 */
#include "installer/installer_identity.hpp"

namespace tv::installer {

std::expected<diagnostics::ProcessIdentity, std::string> installer_identity() { return diagnostics::process_identity(); }

}  // namespace tv::installer
