/*
 * Supplies the download addresses as views of string literals, which stay valid throughout the
 * program.
 */
#include "download/download_endpoints.hpp"

namespace tv::download {

std::string_view maker_site_host() { return "www.tessarin.com"; }
std::uint16_t maker_site_port() { return 443; }
std::string_view codex_mirror_url() { return "https://mirror.tessarin.com/latest/win"; }

}  // namespace tv::download
