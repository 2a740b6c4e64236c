// The user's environment as Windows keeps it. Tests link a key of their own instead.
#include "runtime/tool_path.hpp"

namespace tv::runtime {

std::wstring_view user_environment_key() { return L"Environment"; }

}  // namespace tv::runtime
