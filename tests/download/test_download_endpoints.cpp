#include "test_download_endpoints.hpp"

#include "download/download_endpoints.hpp"

namespace {
std::string site_host = "site.invalid";
std::uint16_t site_port = 443;
std::string mirror_url = "https://mirror.invalid/latest/win";
}  // namespace

namespace tv::test {
void set_maker_site(std::string host, std::uint16_t port) {
  site_host = std::move(host);
  site_port = port;
}
void set_codex_mirror_url(std::string url) { mirror_url = std::move(url); }
}  // namespace tv::test

namespace tv::download {
std::string_view maker_site_host() { return site_host; }
std::uint16_t maker_site_port() { return site_port; }
std::string_view codex_mirror_url() { return mirror_url; }
}  // namespace tv::download
