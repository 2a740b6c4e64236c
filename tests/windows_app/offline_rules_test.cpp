// The pure rules of package verification: the signature script's facts, dotted
// versions and the version floor, architectures and the chosen file's extension.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "windows_app/offline_package.hpp"

namespace tv::windows_app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Checks the pure functions of package verification on literal input, without PowerShell or files.
// This complete answer is the baseline that the first test extends, cuts down or retypes, and
// parse_package_facts must take it whole or return nothing. The other tests parse dotted versions
// before holding them against the floor, and check the architecture names and the file extension.
ordered_json facts_answer() {
  return {{"name", "OpenAI.Codex"},
          {"version", "26.917.6896.0"},
          {"architecture", "x64"},
          {"publisher", "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B"},
          {"signer", "CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B"},
          {"minimum_os", "10.0.19041.0"},
          {"os_supported", true}};
}

TEST(OfflineRules, FactsAreReadWholeOrRefused) {
  ordered_json extra = facts_answer();
  extra["unknown"] = {1, 2};
  const auto facts = parse_package_facts(extra.dump());
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->minimum_os, "10.0.19041.0");
  EXPECT_TRUE(facts->os_supported);

  const std::string good = facts_answer().dump();
  // substr(1) drops the opening brace of the good answer, so the last text names "name" twice.
  std::vector<std::string> cases = {"", "  ", "[]", "null", "not json", good + "x", good + "\nDONE", "warning\n" + good,
                                    std::string("\xff\xfe{\0}\0", 6), std::string(30000, '{'),
                                    "{\"name\":\"OpenAI.Codex\"," + good.substr(1)};
  for (const char* key : {"name", "version", "architecture", "publisher", "signer", "minimum_os", "os_supported"}) {
    ordered_json missing = facts_answer();
    missing.erase(key);
    cases.push_back(missing.dump());
    ordered_json wrong = facts_answer();
    // Swaps the type: a string becomes true, and the boolean becomes the text "true", which must
    // not be converted back.
    wrong[key] = wrong[key].is_string() ? json(true) : json("true");
    cases.push_back(wrong.dump());
  }
  for (const std::string& output : cases) EXPECT_FALSE(parse_package_facts(output).has_value()) << output.substr(0, 80);
}

TEST(OfflineRules, DottedVersionsAndTheFloor) {
  EXPECT_EQ(parse_dotted_version("26.917.6896.0"), (std::vector<std::uint32_t>{26, 917, 6896, 0}));
  // 4294967295 is the largest 32-bit value; one more is refused below instead of wrapping to 0.
  EXPECT_EQ(parse_dotted_version("+1.4294967295"), (std::vector<std::uint32_t>{1, 4294967295u}));
  for (const char* bad : {"", ".", "1.", ".1", "1..2", "26.917.x.0", "1.4294967296", "-1", "1.+", "1 .2", "1.2a", "１.2"})
    EXPECT_FALSE(parse_dotted_version(bad).has_value()) << bad;

  struct Case {
    const char* version;
    bool passes;
  };
  for (const Case& c : {Case{"26.917.6896.0", true}, Case{"26.917.6896.65535", true}, Case{"26.917.6895.999", false},
                        Case{"26.918.0.0", true}, Case{"27.0.0.0", true}, Case{"25.9999.9999.0", false},
                        Case{"26.916.9999.0", false}, Case{"26.917.6896", false}, Case{"26.917.6896.0.1", false}})
    EXPECT_EQ(meets_version_floor(parse_dotted_version(c.version).value()), c.passes) << c.version;
}

TEST(OfflineRules, ArchitecturesAndExtensions) {
  EXPECT_EQ(package_architecture_of("x86_64"), "x64");
  EXPECT_EQ(package_architecture_of("aarch64"), "arm64");
  EXPECT_EQ(package_architecture_of("x64"), std::nullopt);
  EXPECT_EQ(package_architecture_of("X86_64"), std::nullopt);
  for (const char* name : {"Codex.msix", "Codex.MSIX", "a.b.MsIx", "C:\\d\\x.msix"}) EXPECT_TRUE(has_msix_extension(name)) << name;
  // ".msix" alone is a name without an extension, unlike ".exe" in the registration rules.
  for (const char* name : {"Codex.appx", "Codex", ".msix", "Codex.msix.zip", "Codex.msixbundle", "Codex.", "Codex.msi"})
    EXPECT_FALSE(has_msix_extension(name)) << name;
}

}  // namespace
}  // namespace tv::windows_app
