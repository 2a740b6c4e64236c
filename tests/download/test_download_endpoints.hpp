#pragma once
// The test build's maker web site and Codex package mirror: linked in place of
// tv_download_endpoints, pointing at the local test server.
#include <cstdint>
#include <string>

namespace tv::test {

void set_maker_site(std::string host, std::uint16_t port);
void set_codex_mirror_url(std::string url);

}  // namespace tv::test
