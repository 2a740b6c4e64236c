#pragma once
// The one address the Microsoft Store installer is downloaded from, and the
// redirect rule of that download: at most two redirects, each to exactly that
// address.
#include <cstdint>
#include <string>
#include <string_view>

#include "http/redirects.hpp"
#include "http/url.hpp"

namespace tv::download {

inline constexpr std::string_view store_installer_path =
    "/docs/downloads/installers/velowyn/resources/20261008/MicrosoftStoreInstaller-22608.817.2.0.exe";
inline constexpr std::uint64_t store_installer_size_limit = 33554432;  // 32 MiB

// https, the maker's web site host, its port (443, explicit or not), no user name,
// password, query or fragment, and exactly the installer's path.
[[nodiscard]] bool official_store_installer_url(const http::Url& url);
[[nodiscard]] bool official_store_installer_url(std::string_view url);

// The download address itself.
[[nodiscard]] std::string store_installer_url();

// Stops once more than two URLs were requested; otherwise follows only a target
// that is the download address. A stop makes the redirect the final response.
[[nodiscard]] http::RedirectAction store_installer_redirect_policy(const http::RedirectAttempt& attempt);

// "MicrosoftStoreInstaller-<sha256>.exe".
[[nodiscard]] std::string staged_store_installer_name(std::string_view sha256);

}  // namespace tv::download
