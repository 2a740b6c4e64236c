// Process identity under Wine, where every process reads as elevated.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/process_identity.hpp"

namespace tv::diagnostics {
namespace {

// A suspended copy of this test program, for a process id that surely exists.
PROCESS_INFORMATION start_suspended_copy() {
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=None.None";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  EXPECT_TRUE(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &process));
  return process;
}

TEST(ProcessIdentity, CurrentProcessAndItsIdGiveTheSameUser) {
  auto current = process_identity();
  ASSERT_TRUE(current.has_value()) << current.error();
  EXPECT_EQ(current->sid.rfind("S-1-5-", 0), 0u) << current->sid;
  EXPECT_TRUE(current->elevated) << "every Wine process reads as elevated";

  auto by_id = process_identity(GetCurrentProcessId());
  ASSERT_TRUE(by_id.has_value()) << by_id.error();
  EXPECT_EQ(*by_id, *current);
}

TEST(ProcessIdentity, AnotherProcessById) {
  PROCESS_INFORMATION child = start_suspended_copy();
  auto identity = process_identity(child.dwProcessId);
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 10000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->sid, process_identity()->sid);
}

TEST(ProcessIdentity, ProcessIdThatDoesNotExist) {
  // Windows process ids are multiples of 4 and far below these.
  for (const std::uint32_t id : {0xFFFFFFFCu, 0x7FFFFFFCu}) {
    auto missing = process_identity(id);
    ASSERT_FALSE(missing.has_value()) << id;
    EXPECT_EQ(missing.error(), "无法确认授权进程身份");
  }
}

}  // namespace
}  // namespace tv::diagnostics
