/*
 * Checks the rules a component must meet before download: its pinned name, version, size and
 * digest, and separately its address. Tests start from one valid component and change a single
 * field, so a refusal can be traced to that field.
 */
#include "runtime/component_download_rules.hpp"

#include <gtest/gtest.h>

namespace {

using tv::download::Component;

Component component() {
  return {"git", "2.55.0.5", "windows", "x86_64", "https://site.test/git.zip", 1000, std::string(64, 'a'), {}};
}

TEST(ComponentPins, NamesSizesAndDigestsOutsideTheRulesAreRefused) {
  EXPECT_TRUE(tv::runtime::check_component_pins(component()));
  // Applies the change to a fresh copy, so cases do not affect each other.
  auto with = [](auto change) {
    Component c = component();
    change(c);
    return c;
  };
  EXPECT_TRUE(tv::runtime::check_component_pins(with([](Component& c) { c.sha256 = std::string(64, 'F'); })));
  // 8 GiB, or 8,589,934,592 bytes, is the largest accepted size; one byte more is refused below.
  EXPECT_TRUE(tv::runtime::check_component_pins(with([](Component& c) { c.bytes = 8ULL << 30; })));
  const Component refused[] = {
      with([](Component& c) { c.bytes = 0; }),
      with([](Component& c) { c.bytes = (8ULL << 30) + 1; }),
      with([](Component& c) { c.sha256 = std::string(63, 'a'); }),
      with([](Component& c) { c.sha256 = std::string(63, 'a') + "g"; }),
      with([](Component& c) { c.version = "1..2"; }),
      with([](Component& c) { c.version = ""; }),
      with([](Component& c) { c.id = "git/x"; }),
      with([](Component& c) { c.id = "git x"; }),
  };
  for (const Component& c : refused) {
    const auto checked = tv::runtime::check_component_pins(c);
    // Stops the test on an accepted component, because the error may be read only when there is
    // one.
    ASSERT_FALSE(checked) << c.id << " " << c.version << " " << c.bytes << " " << c.sha256;
    EXPECT_EQ(checked.error(), "下载组件名称、大小或哈希无效");
  }
  EXPECT_EQ(tv::runtime::component_cache_name(component()), "git-2.55.0.5-" + std::string(64, 'a'));
}

TEST(ComponentPins, OnlySecureAddressesWithoutCredentialsOrFragment) {
  EXPECT_TRUE(tv::runtime::check_component_url("https://site.test/git.zip?token=1"));
  // The address with ":@" has an empty user and password and is still refused.
  for (const char* url : {"http://site.test/git.zip", "https://user@site.test/git.zip",
                          "https://user:pw@site.test/git.zip", "https://:@site.test/git.zip",
                          "https://site.test/git.zip#part"}) {
    const auto checked = tv::runtime::check_component_url(url);
    ASSERT_FALSE(checked) << url;
    EXPECT_EQ(checked.error(), "下载地址必须使用安全连接且不含凭据") << url;
  }
  // Text that does not parse as an address gets its own message, apart from the one for insecure
  // addresses.
  EXPECT_EQ(tv::runtime::check_component_url("not a url").error(), "下载地址无效");
}

}  // namespace
