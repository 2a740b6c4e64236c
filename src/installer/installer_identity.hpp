#pragma once
// The identity of this process as the installation steps read it before they
// change the machine (only an elevated process may deploy packages or repair
// Microsoft Store). The program's definition reads the process token
// (installer_identity_win32.cpp, library tv_installer_identity); a test build links
// its own, because every process reads as elevated under Wine.
#include <expected>
#include <string>

#include "diagnostics/process_identity.hpp"

namespace tv::installer {

[[nodiscard]] std::expected<diagnostics::ProcessIdentity, std::string> installer_identity();

}  // namespace tv::installer
