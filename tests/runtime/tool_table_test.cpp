// The tool table and the manifest rule that picks a tool's components.
#include <gtest/gtest.h>

#include "runtime/tool_table.hpp"

namespace tv::runtime {
namespace {

// Checks the fixed tool table and the choice of manifest components for a tool. `component` fills
// in a complete entry whose defaults fit Windows on x86_64, so a test spells out only the field it
// wants to vary. The tests then compare ids, platform and architecture exactly, and expect
// fallback names for ids outside the table.
download::Component component(std::string id, std::string platform = "windows", std::string architecture = "x86_64",
                              std::string version = "1") {
  return {std::move(id), std::move(version), std::move(platform), std::move(architecture), "https://d.test/x", 1,
          std::string(64, 'a'), std::nullopt};
}

TEST(ToolTable, NamesTheFourToolsInOrderAndEverythingElseUnknown) {
  // Collecting the ids into a vector checks their number and their order in a single comparison.
  std::vector<std::string_view> ids;
  for (const ToolEntry& tool : tool_table) ids.push_back(tool.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"git", "node", "python", "rg"}));
  EXPECT_EQ(tool_operation_name("git"), "tool_git");
  EXPECT_EQ(tool_operation_name("node"), "tool_node");
  EXPECT_EQ(tool_operation_name("python"), "tool_python");
  EXPECT_EQ(tool_operation_name("rg"), "tool_rg");
  EXPECT_EQ(tool_progress_message("rg"), "正在准备搜索工具");
  EXPECT_EQ(tool_progress_message("node"), "正在准备 Node.js");
  // Near misses such as "GIT" and "git " must get the fallback and not be trimmed or folded to a
  // known tool.
  for (std::string_view other : {"GIT", "git ", "", "store-installer", "webview2-fixed"}) {
    EXPECT_EQ(tool_operation_name(other), "tool_unknown") << other;
    EXPECT_EQ(tool_progress_message(other), "正在准备基础工具") << other;
  }
}

TEST(ToolTable, ToolComponentsMatchExactly) {
  EXPECT_TRUE(is_tool_component(component("git")));
  EXPECT_TRUE(is_tool_component(component("rg")));
  EXPECT_FALSE(is_tool_component(component("git", "windows", "X86_64")));
  EXPECT_FALSE(is_tool_component(component("git", "Windows")));
  EXPECT_FALSE(is_tool_component(component("git", "windows", "aarch64")));
  EXPECT_FALSE(is_tool_component(component("Git")));
  EXPECT_FALSE(is_tool_component(component("store-installer")));
}

TEST(ToolTable, SelectsEveryMatchingComponentInManifestOrder) {
  // Only "b" and "c" match in id, platform and architecture. "a" fails by architecture and "d" by
  // the case of its id, and the two versions show that the manifest's order is kept and duplicates
  // are not merged.
  const std::vector<download::Component> manifest{
      component("git", "windows", "aarch64", "a"), component("git", "windows", "x86_64", "b"), component("node"),
      component("git", "windows", "x86_64", "c"), component("GIT", "windows", "x86_64", "d")};
  const auto selected = select_tool_components(manifest, "git");
  ASSERT_EQ(selected.size(), 2U);
  EXPECT_EQ(selected[0].version, "b");
  EXPECT_EQ(selected[1].version, "c");
  EXPECT_TRUE(select_tool_components(manifest, "python").empty());
}

}  // namespace
}  // namespace tv::runtime
