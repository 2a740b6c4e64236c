// The activation's texts, the process script's answer and the program name taken
// from the expected executable path.
#include <gtest/gtest.h>

#include <string>

#include "windows_activation/activation.hpp"

namespace tv::windows_activation {
namespace {

TEST(ActivationRules, FailureTextCarriesStageAndHresult) {
  // The code is a signed 32-bit value with its top bit set; the text must show the same bits as
  // eight hex digits, and pad the 0x1 below with zeros.
  EXPECT_EQ(activation_failure_text("official_app_activate_aumid", static_cast<std::int32_t>(0x80270254u)),
            "Windows 官方应用激活失败（official_app_activate_aumid，HRESULT 0x80270254）。请检查 Microsoft Store、应用注册和依赖状态后重试");
  EXPECT_EQ(activation_failure_text("official_app_com_initialize", 0x1),
            "Windows 官方应用激活失败（official_app_com_initialize，HRESULT 0x00000001）。请检查 Microsoft Store、应用注册和依赖状态后重试");
}

TEST(ActivationRules, ProcessIdsAreReadWholeOrRefused) {
  EXPECT_EQ(parse_process_ids("[]").value(), std::vector<std::uint32_t>{});
  // White space around the array is allowed, the order is kept, and 4294967295 is the largest id
  // that fits 32 bits; 4294967296 below is refused.
  EXPECT_EQ(parse_process_ids(" [4, 0, 4294967295]\r\n").value(), (std::vector<std::uint32_t>{4, 0, 4294967295u}));
  const std::string malformed = "应用进程身份检查返回异常，请重新检查";
  // All of these share one error text. The explicit length 6 keeps the bytes after the first NUL,
  // and the run of 100000 open brackets must end in an error rather than exhaust the stack.
  const std::string cases[] = {
      "", "  ", "12", "{\"ids\":[1]}", "[1,]", "[1] 2", "[\"12\"]", "[-1]", "[4294967296]", "[1.5]", "[1e3]",
      "[null]", "[true]", "[[1]]", "[1e999]", std::string("[\xff]"), std::string("\xff\xfe[\0]\0", 6),
      "warning\n[1]", "[1]\nDONE", std::string(100000, '[')};
  for (const std::string& output : cases) {
    const auto ids = parse_process_ids(output);
    ASSERT_FALSE(ids.has_value()) << output.substr(0, 40);
    EXPECT_EQ(ids.error(), malformed) << output.substr(0, 40);
  }
  std::string many = "[1";
  // One id plus 511 more makes 512, the most that is accepted; a 513th gets its own error text.
  for (int i = 1; i < 512; ++i) many += ",1";
  EXPECT_EQ(parse_process_ids(many + "]").value().size(), 512u);
  EXPECT_EQ(parse_process_ids(many + ",1]").error(), "应用进程身份检查结果超出限制");
}

TEST(ActivationRules, ProgramNameOfTheExpectedPath) {
  EXPECT_EQ(app_process_name(L"C:\\Apps\\Codex.exe"), L"Codex");
  EXPECT_EQ(app_process_name(L"C:/Apps/Codex.exe/"), L"Codex") << "a trailing separator keeps the last component";
  EXPECT_EQ(app_process_name(L"C:\\Apps\\Co.dex.exe"), L"Co.dex");
  EXPECT_EQ(app_process_name(L"C:\\Apps\\Codex"), L"Codex");
  // A leading dot does not start an extension, so nothing is stripped.
  EXPECT_EQ(app_process_name(L"C:\\Apps\\.exe"), L".exe");
  EXPECT_EQ(app_process_name(L"C:\\"), std::nullopt);
  EXPECT_EQ(app_process_name(L"C:\\Apps\\.."), std::nullopt);
  EXPECT_EQ(app_process_name(L"C:\\Apps\\."), L"Apps");
  EXPECT_EQ(app_process_name(L""), std::nullopt);
  // 0xDC00 is a low surrogate with no high one before it.
  const std::wstring unpaired{L'C', L':', L'\\', static_cast<wchar_t>(0xDC00), L'.', L'e', L'x', L'e'};
  EXPECT_EQ(app_process_name(unpaired), std::nullopt) << "not valid text";
}

}  // namespace
}  // namespace tv::windows_activation
