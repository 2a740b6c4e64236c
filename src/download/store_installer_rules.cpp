/*
 * Ties the Store installer download to a single address: the host, port and path that build the
 * request URL are the same ones that judge each redirect target, and the downloader tests its
 * final URL with them too.
 */
#include "download/store_installer_rules.hpp"

#include "download/download_endpoints.hpp"

namespace tv::download {

bool official_store_installer_url(const http::Url& url) {
  return url.scheme == "https" && url.host == maker_site_host() && url.username.empty() && !url.password &&
         url.effective_port() == maker_site_port() && !url.query && !url.fragment && url.path == store_installer_path;
}

bool official_store_installer_url(std::string_view url) {
  const auto parsed = http::parse_url(url);
  return parsed && official_store_installer_url(*parsed);
}

std::string store_installer_url() {
  std::string url = "https://" + std::string(maker_site_host());
  // Port 443 is the https default and stays out of the text; a port such as 8443 adds ":8443"
  // after the host.
  if (maker_site_port() != 443) url += ":" + std::to_string(maker_site_port());
  return url + std::string(store_installer_path);
}

http::RedirectAction store_installer_redirect_policy(const http::RedirectAttempt& attempt) {
  // The first request is counted in `previous`, so sizes 1 and 2 let two redirects through and
  // size 3 stops the third.
  if (attempt.previous.size() > 2) return http::RedirectAction::stop;
  return official_store_installer_url(attempt.next) ? http::RedirectAction::follow : http::RedirectAction::stop;
}

std::string staged_store_installer_name(std::string_view sha256) {
  return "MicrosoftStoreInstaller-" + std::string(sha256) + ".exe";
}

}  // namespace tv::download
