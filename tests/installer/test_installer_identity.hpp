#pragma once
// The test build's identity of the installation steps: the real process identity,
// except that the test may make this process read as not elevated (every process
// reads as elevated under Wine) or make the read fail.
#include <optional>
#include <string>

namespace tv::test {

void set_installer_elevated(bool elevated);
void set_installer_identity_failure(std::optional<std::string> failure);

}  // namespace tv::test
