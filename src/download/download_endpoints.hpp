#pragma once
// Where the downloads go, fixed when the program is built: the maker's web site
// (component files and the Microsoft Store installer, over https) and the Codex
// package mirror.
//
// The product's values are defined in download_endpoints.cpp (library
// tv_download_endpoints); a test build links its own definitions instead (the
// local test server), so the release binary has no run-time switch for them.
#include <cstdint>
#include <string_view>

namespace tv::download {

// The web site's host name (lower case) and the port its https address uses.
[[nodiscard]] std::string_view maker_site_host();
[[nodiscard]] std::uint16_t maker_site_port();

// The mirror's address of the latest Windows package: https, the mirror host and
// the path "/latest/win".
[[nodiscard]] std::string_view codex_mirror_url();

}  // namespace tv::download
