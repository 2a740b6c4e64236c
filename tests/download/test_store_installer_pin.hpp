#pragma once
// The test build's pinned Store installer digest, linked in place of
// tv_store_installer_pin: none until a test pins one.
#include <optional>
#include <string>

namespace tv::test {

void set_store_installer_pin(std::optional<std::string> digest);

}  // namespace tv::test
