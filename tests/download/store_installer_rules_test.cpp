/*
 * Checks which address counts as the official Store installer download, which redirects may be
 * followed to it, and how the staged file is named. The address depends on the maker site's host
 * and port, so each test sets that site before asking the rules anything.
 */
#include "download/store_installer_rules.hpp"

#include <gtest/gtest.h>

#include "download/download_endpoints.hpp"
#include "test_download_endpoints.hpp"

namespace {

using tv::download::official_store_installer_url;
using tv::http::RedirectAction;

const std::string path(tv::download::store_installer_path);

TEST(StoreInstallerUrl, OnlyTheExactAddressOnTheSitePortIsOfficial) {
  tv::test::set_maker_site("www.example.test", 443);
  EXPECT_EQ(tv::download::store_installer_url(), "https://www.example.test" + path);
  // Port 443 may be written out or left out, and the case of the scheme and host does not matter.
  for (const std::string& good : {"https://www.example.test" + path, "https://www.example.test:443" + path,
                                 "HTTPS://WWW.Example.TEST" + path})
    EXPECT_TRUE(official_store_installer_url(good)) << good;
  // Nearly every entry departs from the good address in one part, such as scheme, port, host, user
  // information, query, fragment or path, so each part is shown to be compared.
  for (const std::string& bad :
       {"http://www.example.test" + path, "https://www.example.test:8443" + path, "https://example.test" + path,
        "https://www.example.test.evil" + path, "https://user@www.example.test" + path,
        "https://user:pw@www.example.test" + path, "https://www.example.test" + path + "?x=1",
        "https://www.example.test" + path + "#f", "https://www.example.test" + path + "/",
        std::string("https://www.example.test/docs/downloads/other.exe"), std::string("not a url")})
    EXPECT_FALSE(official_store_installer_url(bad)) << bad;

  // The test build's site on another port: that port is the site's.
  tv::test::set_maker_site("localhost", 50123);
  // A port other than 443 becomes part of the address; leaving it out means 443 and is refused.
  EXPECT_EQ(tv::download::store_installer_url(), "https://localhost:50123" + path);
  EXPECT_TRUE(official_store_installer_url("https://localhost:50123" + path));
  EXPECT_FALSE(official_store_installer_url("https://localhost" + path));
}

TEST(StoreInstallerUrl, AtMostTwoRedirectsAreFollowedAndOnlyToTheAddress) {
  tv::test::set_maker_site("www.example.test", 443);
  const auto official = *tv::http::parse_url("https://www.example.test" + path);
  const auto elsewhere = *tv::http::parse_url("https://cdn.example.test" + path);
  auto decide = [](const tv::http::Url& next, std::size_t requested) {
    // Holds the addresses already requested, the first one included: with one entry the first
    // redirect is being decided, and with three it is the third, which is stopped even though it
    // leads to the official address.
    const std::vector<std::string> previous(requested, "https://www.example.test" + path);
    return tv::download::store_installer_redirect_policy({next, previous});
  };
  EXPECT_EQ(decide(official, 1), RedirectAction::follow);
  EXPECT_EQ(decide(official, 2), RedirectAction::follow);
  EXPECT_EQ(decide(official, 3), RedirectAction::stop);
  EXPECT_EQ(decide(elsewhere, 1), RedirectAction::stop);
  EXPECT_EQ(tv::download::staged_store_installer_name(std::string(64, 'a')),
            "MicrosoftStoreInstaller-" + std::string(64, 'a') + ".exe");
}

}  // namespace
