#pragma once
// Sets one environment variable of this process for the life of its owner and then
// puts back what was there before (the earlier value, or no variable at all), so a
// test that fails halfway leaves no setting behind for the next one.
#include <windows.h>

#include <optional>
#include <utility>
#include <string>

namespace tv::test {

class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
    const DWORD size = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
    if (size > 0) {
      std::wstring earlier(size, L'\0');
      earlier.resize(GetEnvironmentVariableW(name_.c_str(), earlier.data(), size));
      earlier_ = std::move(earlier);
    }
    SetEnvironmentVariableW(name_.c_str(), value.c_str());
  }
  ~ScopedEnvironmentVariable() { SetEnvironmentVariableW(name_.c_str(), earlier_ ? earlier_->c_str() : nullptr); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> earlier_;
};

}  // namespace tv::test
