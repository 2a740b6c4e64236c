// The one split and join rule of PATH values, the entry comparison and the merge
// that only ever appends.
#include <gtest/gtest.h>

#include "diagnostics/text_encoding.hpp"
#include "runtime/path_list.hpp"

namespace tv::runtime {
namespace {

using Entries = std::vector<std::wstring>;

TEST(PathList, SplitsOutsideQuotesAndKeepsEmptyEntries) {
  EXPECT_EQ(split_path_list(L"C:\\a;\"C:\\b;c\";;D:\\e"), (Entries{L"C:\\a", L"C:\\b;c", L"", L"D:\\e"}));
  EXPECT_EQ(split_path_list(L""), Entries{L""});
  EXPECT_EQ(split_path_list(L"a;"), (Entries{L"a", L""}));
  EXPECT_EQ(split_path_list(L"\"a\"b"), Entries{L"ab"});
}

TEST(PathList, JoinQuotesSeparatorsAndRefusesQuotes) {
  EXPECT_EQ(join_path_list({L"C:\\a", L"C:\\b;c", L""}), L"C:\\a;\"C:\\b;c\";");
  EXPECT_FALSE(join_path_list({L"C:\\a\"b"}));
  const Entries entries{L"C:\\x;y", L"C:\\z", L"", L"D:\\;"};
  EXPECT_EQ(split_path_list(*join_path_list(entries)), entries) << "a round trip keeps every entry";
}

TEST(PathEntries, NormaliseForComparisonOnly) {
  EXPECT_EQ(normalize_path_entry(L"  \"C:/Tools/Bin\\\\\" "), L"c:\\tools\\bin");
  EXPECT_EQ(normalize_path_entry(L"\\"), L"");
  EXPECT_EQ(normalized_path_entries(L"C:\\A;c:\\a\\;;\"D:\\b;c\""), (Entries{L"c:\\a", L"d:\\b;c"}));
}

TEST(PathMerge, AppendsOnlyMissingEntriesAndKeepsTheOldText) {
  struct Case {
    const wchar_t* existing;
    const wchar_t* additions;
    const wchar_t* merged;
  };
  const Case cases[] = {
      {L"C:\\Tools\\Bin;D:\\x", L"c:/tools/bin/;\"C:\\TOOLS\\BIN\"", L"C:\\Tools\\Bin;D:\\x"},
      {L"C:\\x;", L"C:\\y", L"C:\\x;C:\\y"},
      {L"", L"C:\\y;C:\\z;C:\\y", L"C:\\y;C:\\z"},
      // A directory whose name begins like, or lies inside, an existing entry is
      // another directory.
      {L"C:\\Program Files\\Git\\cmd", L"C:\\Program Files\\Git;C:\\Program", L"C:\\Program Files\\Git\\cmd;C:\\Program Files\\Git;C:\\Program"},
      // A directory holding ";" stays one entry, in quotes, and is known when quoted.
      {L"C:\\a", L"\"C:\\b;c\"", L"C:\\a;\"C:\\b;c\""},
      {L"\"C:\\b;c\";C:\\a", L"\"C:\\B;C\\\"", L"\"C:\\b;c\";C:\\a"},
      // Odd spacing and empty entries of the old value stay as they were.
      {L" C:\\a ;;", L"C:\\a;;C:\\b", L" C:\\a ;;C:\\b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(merge_path_entries(c.existing, c.additions, plain_entry_comparison()), c.merged) << c.additions;
}

// An existing value that leaves a double quote open would swallow whatever is
// appended after it: the merge refuses rather than write entries nobody reads.
TEST(PathMerge, AddedEntriesMustReadBackAsEntriesOfTheirOwn) {
  struct Case {
    const wchar_t* existing;
    const wchar_t* additions;
    std::optional<std::wstring> merged;
  };
  const Case cases[] = {
      {L"C:\\Program Files\\x\";", L"D:\\tools\\git\\cmd", std::nullopt},
      {L"C:\\a;\"C:\\b", L"D:\\tools\\git\\cmd", std::nullopt},
      {L"\"", L"D:\\t", std::nullopt},
      {L"C:\\a;\"", L"\"D:\\b;c\"", std::nullopt},
      // Nothing to add: the value stays as it is, open quote and all.
      {L"C:\\a;\"C:\\b", L"C:\\a", L"C:\\a;\"C:\\b"},
      // Balanced quotes, in an entry or around one, leave the added entries whole.
      {L"\"C:\\Program Files\"\\x;", L"D:\\t", L"\"C:\\Program Files\"\\x;D:\\t"},
      {L"\"C:\\b;c\"", L"D:\\t;\"E:\\u;v\"", L"\"C:\\b;c\";D:\\t;\"E:\\u;v\""},
  };
  for (const auto& c : cases) {
    const auto merged = merge_path_entries(c.existing, c.additions, plain_entry_comparison());
    EXPECT_EQ(merged, c.merged) << diagnostics::utf16_to_utf8_lossy(c.existing);
    if (merged && *merged != c.existing) {
      const auto entries = split_path_list(*merged);
      EXPECT_EQ(entries.back(), split_path_list(c.additions).back());
    }
  }
}

TEST(PathMerge, UsesTheGivenComparison) {
  EntryComparison comparison = plain_entry_comparison();
  comparison.existing_key = [](std::wstring_view entry) {
    std::wstring text(entry);
    if (text.starts_with(L"%HOME%")) text = L"C:\\Users\\u" + text.substr(6);
    return normalize_path_entry(text);
  };
  EXPECT_EQ(merge_path_entries(L"%HOME%\\bin", L"C:\\users\\u\\bin\\;C:\\users\\u\\bin2", comparison),
            L"%HOME%\\bin;C:\\users\\u\\bin2");
}

TEST(JoinToolPath, ExecutablesFirstThenDirectoriesThenThePathAsItWas) {
  const std::vector<ToolProbe> probes{
      {L"C:\\g\\cmd\\git.exe", {L"C:\\g\\cmd", L"C:\\g\\mingw64\\libexec\\git-core", L"C:\\g\\usr\\bin"}},
      {L"C:\\n\\node.exe", {L"C:\\n"}},
      {L"C:\\p;q\\python.exe", {L"C:\\p;q", L"C:\\p;q\\Scripts"}},
      {L"C:\\g\\usr\\bin\\rg.exe", {L"C:\\g\\usr\\bin"}},
  };
  EXPECT_EQ(join_tool_path(probes, L"C:\\n;;C:\\Windows"),
            L"C:\\g\\cmd;C:\\n;\"C:\\p;q\";C:\\g\\usr\\bin;C:\\g\\mingw64\\libexec\\git-core;\"C:\\p;q\\Scripts\";"
            L"C:\\n;;C:\\Windows");
  EXPECT_EQ(join_tool_path(probes, std::nullopt),
            L"C:\\g\\cmd;C:\\n;\"C:\\p;q\";C:\\g\\usr\\bin;C:\\g\\mingw64\\libexec\\git-core;\"C:\\p;q\\Scripts\"");
  EXPECT_EQ(join_tool_path({{L"C:\\a\"b\\rg.exe", {L"C:\\a\"b"}}}, std::nullopt).error(), "工具路径无效");
}

}  // namespace
}  // namespace tv::runtime
