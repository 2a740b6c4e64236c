#pragma once
// The asset table generated at build time from tests/fixtures/companion-dist.
#include "shell/assets.hpp"

namespace tv::test {

[[nodiscard]] const tv::shell::EmbeddedAssets& fixture_assets();

}  // namespace tv::test
