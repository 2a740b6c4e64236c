// The registration lookup's answer: refused whole with one of its texts, or a
// decision whose executable path ends in ".exe" below the row's location.
#include <nlohmann/json.hpp>

#include <variant>

#include "support.hpp"
#include "windows_app/official_package.hpp"

using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decision = tv::windows_app::decide_lookup_output(tv::fuzz::text(data, size));
  if (!decision) {
    check(decision.error() == tv::windows_app::text_registration_malformed ||
              decision.error() == tv::windows_app::text_registration_too_many,
          "a refused answer gives one of the answer's texts");
    return 0;
  }
  if (const auto* path = std::get_if<std::wstring>(&*decision)) {
    check(path->size() >= 4, "an executable path has a name");
    std::wstring tail = path->substr(path->size() - 4);
    for (auto& c : tail) c = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    check(tail == L".exe", "the executable path ends in .exe");
    check(path->find(L"\\..\\") == std::wstring::npos, "no parent step in the executable path");
  }
  return 0;
}
