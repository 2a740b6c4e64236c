// What a component archive may hold: the name rule, the enclosed view, entry types
// and the total of declared sizes.
#include "download/archive_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "archive_fixtures.hpp"
#include "diagnostics/text_encoding.hpp"

namespace tv::download {
namespace {

using test::error_of;

TEST(ArchiveEntryName, AcceptsPlainNamesAndRefusesWhatWindowsReadsOtherwise) {
  // This rule looks at the parts of a name, not at where the path leads, so "/x" and "a//b" pass:
  // empty parts are allowed. Device names are refused in any case and with any extension
  // ("prn.a.b", "x/Nul"), but only as a whole part, so "conx" passes. The control characters
  // U+0085 and U+009F (C2 85, C2 9F) are refused while U+00A0 just above them is accepted. The
  // name with a NUL needs its explicit length, or the literal would end at "a".
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"", true}, {"a", true}, {"dir/", true}, {"a/b/c.txt", true}, {"/x", true}, {"a//b", true},
      {"COM0", true}, {"lpt10", true}, {".gitignore", true}, {"中文/名字.txt", true}, {"conx", true}, {"auxiliary.c", true},
      {"a..b", true}, {"..a", true}, {"a b", true}, {"\xC2\xA0", true},
      {"a:b", false}, {"C:/x", false}, {"a\\b", false}, {"..", false}, {"a/../b", false}, {"a/./b", false},
      {"../x", false}, {"a.", false}, {"a /b", false}, {"dir/b.", false}, {"con.txt", false}, {"CON", false},
      {"x/Nul", false}, {"prn.a.b", false}, {"aux", false}, {"LPT1", false}, {"com9.log", false}, {"lpt5/x", false},
      {"a\tb", false}, {std::string("a\0b", 3), false}, {"a\x1f", false}, {"a\x7f", false}, {"a\xC2\x85", false},
      {"a\xC2\x9F", false}, {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_archive_entry_name(c.name), c.accepted) << "\"" << c.name << "\"";
}

TEST(ArchiveEntryName, EnclosedViewRefusesNulRootsPrefixesAndClimbingOut) {
  // This view only asks whether the path stays inside. The depth of "a/../b" goes 1, 0, 1 and is
  // fine, while "a/../../x" falls below 0. Backslashes separate parts too, and one letter with a
  // colon counts as a drive, so "a:b" is refused and "ab:c" is not. Neither rule replaces the
  // other: "a/../b" fails only the name rule, "/x" only this one.
  const struct {
    std::string name;
    bool enclosed;
  } cases[] = {
      {"", true}, {"a/b", true}, {"a/../b", true}, {"a/./b", true}, {"./a", true}, {"a\\..\\b", true}, {"ab:c", true},
      {"../x", false}, {"a/../../x", false}, {"..\\x", false}, {"/x", false}, {"\\x", false}, {"C:/x", false},
      {"C:x", false}, {"a:b", false}, {"c:", false}, {"//server/share/x", false}, {"\\\\?\\C:\\x", false}, {"\\\\.\\pipe\\x", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_enclosed_entry_name(c.name), c.enclosed) << "\"" << c.name << "\"";
}

// The defaults describe a regular file made on Unix: creator system 3, with the mode in the upper
// 16 bits of the attributes. System 0 is DOS, where 0x10 marks a directory, and 10 is NTFS.
ArchiveEntry entry_named(std::string name, std::uint8_t system = 3, std::uint32_t attributes = 0100644u << 16) {
  ArchiveEntry e;
  e.name = std::move(name);
  e.creator_system = system;
  e.external_attributes = attributes;
  return e;
}

TEST(ArchiveEntryName, OutputPathAfterEnclosedViewNameRuleAndType) {
  const std::string outside = "资源包包含越界路径";
  const std::string unsafe = "资源包包含不安全的路径或链接";
  // The order of the checks shows in the link named "../x", which gives the text for an outside
  // path. The link bits of the "ntfs" row do not count, because that system carries no Unix mode.
  // A mode without type bits, as in "plain" and "typeless", is accepted.
  const struct {
    ArchiveEntry entry;
    std::string result;  // the path in UTF-8 with "\" separators, or the text
    bool ok;
  } cases[] = {
      {entry_named("a/b/c.txt"), "a\\b\\c.txt", true},
      {entry_named("dir/", 3, 040755u << 16), "dir", true},
      {entry_named("a//b/"), "a\\b", true},
      {entry_named("目录/文件"), "目录\\文件", true},
      {entry_named("dos/", 0, 0x10), "dos", true},
      {entry_named("plain", 3, 0), "plain", true},
      {entry_named("typeless", 3, 0644u << 16), "typeless", true},
      {entry_named("ntfs", 10, 0120777u << 16), "ntfs", true},
      {entry_named("../x"), outside, false},
      {entry_named("/x"), outside, false},
      {entry_named("C:/x"), outside, false},
      {entry_named("../x", 3, 0120777u << 16), outside, false},
      {entry_named("a/../b"), unsafe, false},
      {entry_named("a\\b"), unsafe, false},
      {entry_named("link", 3, 0120777u << 16), unsafe, false},
      {entry_named("fifo", 3, 010644u << 16), unsafe, false},
      {entry_named("device", 3, 020644u << 16), unsafe, false},
      {entry_named("socket", 3, 0140644u << 16), unsafe, false},
  };
  for (const auto& c : cases) {
    const auto path = entry_output_path(c.entry);
    // Stops here on a mismatch, since the branches below read the value or the error according to
    // c.ok.
    ASSERT_EQ(path.has_value(), c.ok) << c.entry.name;
    if (c.ok)
      EXPECT_EQ(*path, diagnostics::utf8_to_utf16(c.result).value()) << c.entry.name;
    else
      EXPECT_EQ(path.error(), c.result) << c.entry.name;
  }
}

TEST(ArchiveDeclaredSizes, TotalUpToTheLimitThenTooLargeOrOverflowing) {
  // The total runs on from call to call: 600, then exactly 1000, and one more byte would make
  // 1001.
  std::uint64_t total = 0;
  EXPECT_TRUE(add_declared_size(total, 600, 1000));
  EXPECT_TRUE(add_declared_size(total, 400, 1000)) << "exactly the limit";
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(error_of(add_declared_size(total, 1, 1000)), "解压大小超出限制");

  // The first addition lands exactly on UINT64_MAX. One more would wrap round to 0 and look far
  // below the limit, so overflow needs its own check and has its own text.
  std::uint64_t big = UINT64_MAX - 5;
  EXPECT_TRUE(add_declared_size(big, 5, UINT64_MAX));
  EXPECT_EQ(error_of(add_declared_size(big, 1, UINT64_MAX)), "资源包大小无效");
}

}  // namespace
}  // namespace tv::download
