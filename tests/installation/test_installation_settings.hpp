#pragma once
// What in-process tests set in the test build's installation settings besides its
// environment switches (env_installation_settings.cpp).
#include <functional>
#include <string_view>

namespace tv::test {

// Called at every point between a check of the elevated handlers and its use
// (path_item_checked, recheck_may_pass); its answer is the re-check's. None: every
// point goes on.
void set_checked_item_hook(std::function<bool(std::string_view point, std::wstring_view item)> hook);

}  // namespace tv::test
